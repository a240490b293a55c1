// Single meetings: the simple list, one note with its transcript, status, replacing the
// transcript with its index row, and the index back-fill.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "tests/support/log_capture.h"

namespace orvak::notetaker::store::testing {
namespace {

// Each test starts with an open store. Meetings are put in with add(), changed through the store's
// own calls, and then checked both through the store and through direct SQL, so that the tables
// and the search index can be compared.
class Meetings : public StoreTest {
protected:
  void SetUp() override { open_store(); }
  // Keeps the order of the list, so comparing the ids checks sorting as well as matching. A failed
  // call is recorded as a test failure and gives an empty vector, so the test carries on.
  std::vector<std::string> listed(const std::optional<std::string>& search) {
    auto list = store->list_meetings(search);
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    if (list)
      for (const auto& m : *list) ids.push_back(m.id);
    return ids;
  }
  std::string fts_transcript(const std::string& id) {
    std::string out = "<none>";
    sql([&](Connection& db) {
      auto stmt = db.prepare("SELECT transcript FROM notes_fts WHERE meeting_id = ?1");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind_all({id}));
      if (*stmt->step()) out = *stmt->text(0);
    });
    return out;
  }
};

TEST_F(Meetings, SimpleListSearchesLiterallyInTitleSummaryAndSegments) {
  // The titles come in pairs that catch unescaped LIKE wildcards: as a pattern, "50%" would also
  // match "500 reasons", and "a_b" would also match "axb".
  add({.id = "pct", .title = "Rates up 50% now", .started_at = 5});
  add({.id = "five", .title = "500 reasons", .started_at = 4});
  add({.id = "under", .title = "a_b plan", .started_at = 3, .summary = ""});
  add({.id = "axb", .title = "axb plan", .started_at = 2, .status = "paused"});
  add({.id = "path", .title = "Paths", .started_at = 1, .summary = "Budget review"},
      {{"me", 0, 1, "copy C:\\Users\\ann now"}, {"them", 2, 3, "ends with \\"}});

  EXPECT_EQ(listed(std::nullopt), (std::vector<std::string>{"pct", "five", "under", "axb", "path"}));
  // A search of white space alone counts as no search.
  EXPECT_EQ(listed(" \t\n"), listed(std::nullopt));
  EXPECT_EQ(listed("50%"), (std::vector<std::string>{"pct"}));
  EXPECT_EQ(listed("a_b"), (std::vector<std::string>{"under"}));
  EXPECT_EQ(listed("budget"), (std::vector<std::string>{"path"}));  // summary, ASCII case ignored
  EXPECT_EQ(listed("C:\\Users"), (std::vector<std::string>{"path"}));
  EXPECT_EQ(listed("with \\"), (std::vector<std::string>{"path"}));  // a trailing backslash stays literal
  EXPECT_EQ(listed("\\"), (std::vector<std::string>{"path"}));

  auto list = store->list_meetings(std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[2].has_summary);  // an empty summary still counts
  EXPECT_FALSE((*list)[0].has_summary);
  // "paused" is not a status the store knows, and such text reads as failed.
  EXPECT_EQ((*list)[3].status, MeetingStatus::failed);

  // At most 500 entries, newest first.
  sql([](Connection& db) {
    // The 600 rows start at 1001 to 1600, later than the five above, so bulk600 leads. 605
    // meetings exist, and the list stops at 500.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
             "INSERT INTO meetings (id, title, started_at, status) SELECT 'bulk' || i, 'Bulk', 1000 + i, 'ready' FROM n");
  });
  auto many = store->list_meetings(std::string("  "));
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 500u);
  EXPECT_EQ(many->front().id, "bulk600");
}

TEST_F(Meetings, GetMeetingReadsTheNoteAndItsOrderedSegments) {
  // An unknown id is a successful call with an empty optional, not an error; hence the two checks,
  // `m && *m`, further down.
  EXPECT_EQ(*store->get_meeting("nobody"), std::nullopt);
  // The number among the attendees spoils the whole list, so "Ann" is dropped as well, and the
  // unknown source falls back to orvak. Segments are added out of time order, two of them with the
  // same start.
  add({.id = "m", .title = "T", .attendees = R"(["Ann", 3])", .summary = "S", .folder_id = "f1", .source = "calendar"},
      {{"them", 10, 20, "second"}, {"me", 5, 6, "first"}, {"them", 10, 11, "third"}});
  auto m = store->get_meeting("m");
  ASSERT_TRUE(m && *m) << (m ? "" : m.error());
  const MeetingDetail& d = **m;
  EXPECT_EQ(d.summary, "S");
  EXPECT_EQ(d.folder_id, "f1");
  EXPECT_EQ(d.source, NoteSource::orvak);
  EXPECT_TRUE(d.attendees.empty());
  ASSERT_EQ(d.segments.size(), 3u);
  EXPECT_EQ(d.segments[0].text, "first");
  EXPECT_EQ(d.segments[1].text, "second");  // equal start: insertion order
  EXPECT_EQ(d.segments[2].text, "third");
  // The index holds the lines joined by single spaces, in the same order as the segments.
  EXPECT_EQ(fts_transcript("m"), "first second third");

  add({.id = "empty"});
  auto e = store->get_meeting("empty");
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->segments.empty());

  // A value of another storage class is an error, not a silent default.
  sql([](Connection& db) { exec(db, "UPDATE meetings SET duration_ms = 'long' WHERE id = 'empty'"); });
  // SQLite keeps text that is not a number as text in an ordinary column, so the update succeeds
  // and the mismatch shows only when the note is read.
  EXPECT_FALSE(store->get_meeting("empty"));
}

TEST_F(Meetings, SetStatusWritesTheTextAndClearsAnOldError) {
  add({.id = "m", .status = "processing"});
  ASSERT_TRUE(store->set_status("m", MeetingStatus::failed, std::string("disk full")));
  auto failed = *store->get_meeting("m");
  EXPECT_EQ(failed->status, MeetingStatus::failed);
  EXPECT_EQ(failed->error, "disk full");
  // Passing no error text erases the stored one, so a meeting that recovers does not keep its old
  // message.
  ASSERT_TRUE(store->set_status("m", MeetingStatus::ready, std::nullopt));
  auto ready = *store->get_meeting("m");
  EXPECT_EQ(ready->status, MeetingStatus::ready);
  EXPECT_EQ(ready->error, std::nullopt);
  // Setting the status of an unknown meeting succeeds without effect, whereas replace_segments
  // reports a missing meeting as an error.
  EXPECT_TRUE(store->set_status("nobody", MeetingStatus::ready, std::nullopt));
}

TEST_F(Meetings, ReplaceSegmentsIsAllOrNothing) {
  add({.id = "m", .title = "Plan"}, {{"me", 0, 1, "old words"}});
  EXPECT_EQ(fts_transcript("m"), "old words");
  // A trigger of the test refuses one line in the middle of the new transcript.
  sql([](Connection& db) {
    // The trigger fires on the second line, after "new" has been accepted. RAISE(ABORT) undoes
    // only the failing statement and leaves the transaction open, so the store has to roll back
    // the rest itself.
    exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON segments WHEN NEW.text = 'boom' "
             "BEGIN SELECT RAISE(ABORT, 'line refused'); END;");
  });
  auto r = store->replace_segments("m", {{"me", 0, 1, "new"}, {"them", 1, 2, "boom"}, {"me", 2, 3, "never"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("line refused"), std::string::npos) << r.error();
  auto m = *store->get_meeting("m");
  ASSERT_EQ(m->segments.size(), 1u);
  EXPECT_EQ(m->segments[0].text, "old words");
  EXPECT_EQ(fts_transcript("m"), "old words");
  // A transaction left open would draw later writes into the failed one.
  sql([](Connection& db) { EXPECT_FALSE(db.in_transaction()); });

  ASSERT_TRUE(store->replace_segments("m", {}));
  EXPECT_TRUE((*store->get_meeting("m"))->segments.empty());
  EXPECT_EQ(fts_transcript("m"), "");
  // No meeting (one deleted while its transcript was made): no lines and no index row.
  auto ghost = store->replace_segments("ghost", {{"me", 0, 1, "x"}});
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error(), orvak::notetaker::store::kMeetingGone);
  EXPECT_EQ(fts_transcript("ghost"), "<none>");
  sql([](Connection& db) {
    EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM segments WHERE meeting_id = 'ghost'"), 0);
    EXPECT_FALSE(db.in_transaction());
  });
}

TEST_F(Meetings, IndexRowsWrittenElsewhereAreReplacedNotDuplicated) {
  add({.id = "a", .title = "Alpha"});
  add({.id = "b", .title = "Beta"});
  // Rows of an older writer, each under the other meeting's rowid.
  sql([](Connection& db) {
    // The rowids are crossed: the row for a sits under b's rowid and the other way round. A store
    // that found index rows by rowid alone would overwrite or remove the wrong meeting's row.
    exec(db, "DELETE FROM notes_fts;"
             "INSERT INTO notes_fts (rowid, meeting_id, title, people, summary, transcript) VALUES "
             "((SELECT rowid FROM meetings WHERE id = 'b'), 'a', 'old a', '', '', ''),"
             "((SELECT rowid FROM meetings WHERE id = 'a'), 'b', 'old b', '', '', '');");
  });
  // Returns one "id=title" entry for each index row, sorted, so a duplicate would show as an extra
  // entry.
  auto titles = [&] {
    std::vector<std::string> out;
    sql([&](Connection& db) {
      auto stmt = db.prepare("SELECT meeting_id || '=' || title FROM notes_fts ORDER BY meeting_id, title");
      ASSERT_TRUE(stmt);
      while (*stmt->step()) out.push_back(*stmt->text(0));
    });
    return out;
  };
  ASSERT_TRUE(store->replace_segments("a", {{"me", 0, 1, "alpha words"}}));
  // Replacing a renews its title from the meetings table and leaves b's old row alone, although
  // that row held a's rowid.
  EXPECT_EQ(titles(), (std::vector<std::string>{"a=Alpha", "b=old b"}));
  ASSERT_TRUE(store->replace_segments("b", {}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"a=Alpha", "b=Beta"}));
  // A second round checks that the rows the store has now written itself are replaced as well, not
  // added to.
  ASSERT_TRUE(store->replace_segments("a", {{"me", 0, 1, "again"}}));
  ASSERT_TRUE(store->replace_segments("b", {{"me", 0, 1, "beta words"}}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"a=Alpha", "b=Beta"}));
  EXPECT_EQ(fts_transcript("a"), "again");
  EXPECT_EQ(fts_transcript("b"), "beta words");
  auto page = store->query_notes({.search = "again"});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].id, "a");
}

TEST_F(Meetings, IndexBackFillAddsTheMissingRowsAndDropsOrphans) {
  add({.id = "a", .title = "Alpha"});
  add({.id = "b", .title = "Beta"}, {{"me", 0, 1, "bravo words"}});
  add({.id = "c", .title = "Gamma"});
  sql([](Connection& db) {
    // Leaves c as the only meeting with an index row and adds a row whose meeting does not exist.
    exec(db, "DELETE FROM notes_fts WHERE meeting_id IN ('a', 'b');"
             "INSERT INTO notes_fts (meeting_id, title, people, summary, transcript) VALUES ('gone', 'x', '', '', '');");
  });
  store.reset();
  NoteStore& s = open_store();
  // Reopening does not fill the gaps by itself; the store reports that search is not ready until
  // the back-fill has run.
  EXPECT_FALSE(s.search_ready());
  test::LogCapture logs;
  s.backfill_search_index();
  EXPECT_TRUE(s.search_ready());
  // The 2 are a and b. The row of c was present, and removing the orphan is not counted.
  EXPECT_EQ(logs.count("Notetaker: indexed 2 notes for search"), 1);
  EXPECT_EQ(fts_transcript("b"), "bravo words");
  EXPECT_EQ(fts_transcript("gone"), "<none>");
  sql([](Connection& db) { EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM notes_fts"), 3); });

  // Nothing missing: nothing done, still reported.
  logs.clear();
  s.backfill_search_index();
  EXPECT_TRUE(logs.contains("Notetaker: indexed 0 notes for search"));

  // A failing refresh stops the back-fill and keeps the flag false.
  sql([](Connection& db) { exec(db, "DELETE FROM notes_fts WHERE meeting_id = 'c'; DROP TABLE note_people;"); });
  store.reset();
  auto db = Connection::open(db_path().string(), utils::sqlite::OpenOptions{});
  ASSERT_TRUE(db);
  // This store is built directly on a plain connection instead of through open_store(), with the
  // table still missing.
  NoteStore broken(std::move(*db), false);
  logs.clear();
  broken.backfill_search_index();
  // The failure shows only in the flag and the log.
  EXPECT_FALSE(broken.search_ready());
  EXPECT_TRUE(logs.contains("Notetaker: search index back-fill failed: no such table: note_people"));
}

}  // namespace
}  // namespace orvak::notetaker::store::testing
