/*
 * Lets tests seed a notes database directly and then work on it through the store. A test calls
 * open_store first, because sql and add go through the store pointer that it fills. From there add
 * writes the meeting and its people over the store's own connection, then has the store write the
 * segments. The free helpers take a bare connection, so they are meant for use inside a sql
 * callback.
 */
#pragma once
// A notes store on a fresh notes.db in a private folder, with rows written by plain SQL.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "notetaker/store/note_store.h"
#include "notetaker/store/people.h"
#include "tests/support/temp_dir.h"

namespace orvak::notetaker::store::testing {

using utils::sqlite::Connection;
using utils::sqlite::Value;

struct MeetingRow {
  std::string id;
  std::string title = "Meeting";
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::string status = "ready";
  std::string attendees = "[]";
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> notice = std::nullopt;
  std::optional<std::string> folder_id = std::nullopt;
  std::string source = "orvak";
};

// An unset optional binds SQL NULL, while a set but empty string stays an empty string.
inline Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

inline void insert_meeting(Connection& db, const MeetingRow& m) {
  auto r = db.run(
      "INSERT INTO meetings (id, title, started_at, duration_ms, status, attendees, summary, notice, folder_id, source)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {m.id, m.title, m.started_at, m.duration_ms, m.status, m.attendees, opt(m.summary), opt(m.notice),
       opt(m.folder_id), m.source});
  // In a helper ASSERT_TRUE returns from the helper alone: the test is marked failed, but its
  // caller runs on.
  ASSERT_TRUE(r) << r.error();
}

inline void exec(Connection& db, const std::string& sql) {
  auto r = db.exec(sql);
  ASSERT_TRUE(r) << r.error();
}

// ASSERT_TRUE needs a void function, so a failed query is recorded with EXPECT_TRUE and yields -1
// for the caller to carry on with.
inline std::int64_t integer(Connection& db, const std::string& sql, const std::vector<Value>& values = {}) {
  auto r = db.query_integer(sql, values);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : -1;
}

class StoreTest : public ::testing::Test {
protected:
  std::filesystem::path db_path() const { return dir / "notes.db"; }
  NoteStore& open_store() {
    auto opened = NoteStore::open(db_path());
    EXPECT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    return *store;
  }
  // Runs `fn` on the store's own connection.
  template <class F>
  void sql(F&& fn) {
    store->with_connection([&](Connection& db) {
      fn(db);
      return 0;
    });
  }
  // A meeting row with its people and index row, as a recording start leaves it.
  void add(const MeetingRow& m, const std::vector<TranscriptSegment>& segments = {}) {
    // The meeting row goes in first, as the people are recorded against its id. Attendees text
    // that does not parse gives an empty people list, while the row keeps the raw text.
    sql([&](Connection& db) {
      insert_meeting(db, m);
      auto attendees = parse_attendees(m.attendees);
      auto people = set_note_people(db, m.id, attendees ? *attendees : std::vector<std::string>());
      ASSERT_TRUE(people) << people.error();
    });
    auto r = store->replace_segments(m.id, segments);
    ASSERT_TRUE(r) << r.error();
  }

  // Declared before the store, so it is destroyed after it and the folder outlives the open
  // database.
  test::TempDir dir;
  std::unique_ptr<NoteStore> store;
};

}  // namespace orvak::notetaker::store::testing
