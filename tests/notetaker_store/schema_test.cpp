// Opening notes.db: a fresh file, the migration of a version-0 file with its back-fills, a
// version above 1, a migration that fails half-way, and a file that is no database.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "tests/support/log_capture.h"

namespace orvak::notetaker::store::testing {
namespace {

// The schema of the first program version: the first batch only, user_version 0.
constexpr const char* kVersion0 = R"(
CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL, error TEXT, notice TEXT,
  calendar_event_id TEXT, join_url TEXT, attendees TEXT NOT NULL DEFAULT '[]', summary TEXT);
CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, meeting_id TEXT NOT NULL, speaker TEXT NOT NULL,
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, text TEXT NOT NULL);
INSERT INTO meetings (id, title, started_at, status, notice, attendees) VALUES
  ('wispr-123', 'From wispr', 1, 'ready', NULL, '[]'),
  ('20240101-000000-0001', 'Imported', 2, 'ready', 'Imported from notes.vtt', '["Ann Lee <ann@x.io>", "ann lee", "bob@x.io"]'),
  ('wispr-9', 'Both', 3, 'ready', 'Imported from notes.vtt', 'not json'),
  ('20240101-000000-0002', 'Recorded', 4, 'ready', 'Only your microphone was recorded', '["Cy"]');
INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('wispr-123', 'me', 0, 5, 'hello there');
)";

// Opens the file without going through NoteStore, so no migration runs and a test can prepare an
// old file or look at what a failed open left behind.
Connection raw(const std::filesystem::path& path) {
  auto db = Connection::open(path.string(), utils::sqlite::OpenOptions{});
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

bool has_column(Connection& db, const char* column) {
  return integer(db, "SELECT COUNT(*) FROM pragma_table_info('meetings') WHERE name = ?1", {std::string(column)}) == 1;
}

// Adds no SetUp that opens the store, since several tests must first put their own file at
// db_path().
class Schema : public StoreTest {};

TEST_F(Schema, FreshFileIsCreatedAtVersionOneWithAReadyIndex) {
  NoteStore& s = open_store();
  // With no meetings there is nothing to index, so search is ready without a back-fill.
  EXPECT_TRUE(s.search_ready());
  sql([](Connection& db) {
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 1);
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(*mode->text(0), "wal");
    // sqlite_master lists tables and indexes alike, so one query covers both. The exact name keeps
    // out the helper tables that FTS5 creates with longer names.
    for (const char* name : {"meetings", "segments", "folders", "note_people", "notes_fts", "segments_meeting",
                             "note_people_key", "meetings_started", "meetings_folder"})
      EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", {std::string(name)}), 1) << name;
    EXPECT_TRUE(has_column(db, "folder_id"));
    EXPECT_TRUE(has_column(db, "source"));
  });
  // Opening again leaves the data alone.
  add({.id = "m1", .title = "Kept"});
  // Destroys the store before the second open, so the row has to come back from the file.
  store.reset();
  open_store();
  sql([](Connection& db) { EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM meetings WHERE title = 'Kept'"), 1); });
}

TEST_F(Schema, VersionZeroIsMigratedAndBackFilled) {
  {
    // The inner block closes this connection before the store opens and migrates the same file.
    Connection old = raw(db_path());
    exec(old, kVersion0);
  }
  NoteStore& s = open_store();
  EXPECT_FALSE(s.search_ready());  // four meetings, no index rows yet
  sql([](Connection& db) {
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 1);
    auto sources = db.prepare("SELECT id, source FROM meetings ORDER BY started_at");
    ASSERT_TRUE(sources);
    std::vector<std::string> got;
    while (*sources->step()) got.push_back(*sources->text(0) + "=" + *sources->text(1));
    // "wispr-9" has both a wispr id and an import notice, and the id wins. The last note has a
    // notice too, but not one about an import, so it stays orvak.
    EXPECT_EQ(got, (std::vector<std::string>{"wispr-123=wispr", "20240101-000000-0001=file", "wispr-9=wispr",
                                             "20240101-000000-0002=orvak"}));
    // People: one row per key, named by the first text; unreadable attendees give none.
    auto people = db.prepare("SELECT meeting_id, person_key, name FROM note_people ORDER BY meeting_id, person_key");
    ASSERT_TRUE(people);
    got.clear();
    while (*people->step()) got.push_back(*people->text(0) + "|" + *people->text(1) + "|" + *people->text(2));
    EXPECT_EQ(got, (std::vector<std::string>{"20240101-000000-0001|ann lee|Ann Lee",
                                             "20240101-000000-0001|bob@x.io|Bob", "20240101-000000-0002|cy|Cy"}));
  });

  // The capture has to exist before the back-fill runs, or the log line checked below would be
  // missed.
  test::LogCapture logs;
  s.backfill_search_index();
  EXPECT_TRUE(s.search_ready());
  EXPECT_TRUE(logs.contains("Notetaker: indexed 4 notes for search"));
  // The word stands only in a segment inserted by plain SQL before the migration, so a full-text
  // hit shows that the back-fill read the old transcripts.
  auto page = s.query_notes({.search = "hello"});
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].id, "wispr-123");
}

TEST_F(Schema, VersionAboveOneIsTreatedLikeOne) {
  open_store();
  // Gives a current file a higher version and a table this program does not know.
  sql([](Connection& db) { exec(db, "PRAGMA user_version=7; CREATE TABLE later_feature (x);"); });
  store.reset();
  NoteStore& s = open_store();
  EXPECT_TRUE(s.search_ready());
  sql([](Connection& db) {
    // The version must stay 7 instead of being set back to 1, and the unknown table must survive
    // the open.
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 7);
    EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'later_feature'"), 1);
  });
}

TEST_F(Schema, FailedMigrationLeavesVersionZeroAndNoNewColumn) {
  {
    Connection old = raw(db_path());
    exec(old, kVersion0);
    // A view in the place of a table: the migration's index on it fails half-way.
    exec(old, "CREATE VIEW note_people AS SELECT 1 AS meeting_id, 2 AS person_key, 3 AS name;");
  }
  // Calls open directly because the test needs the error it returns.
  auto opened = NoteStore::open(db_path());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("views may not be indexed"), std::string::npos) << opened.error();
  // A raw connection shows the file as the failure left it; opening through NoteStore would start
  // the migration again.
  Connection db = raw(db_path());
  // The version, columns and tables must all be as before. A column left behind at version 0 would
  // make the next attempt to add it fail as a duplicate.
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 0);
  EXPECT_FALSE(has_column(db, "folder_id"));
  EXPECT_FALSE(has_column(db, "source"));
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('folders', 'notes_fts')"), 0);
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM meetings"), 4);
}

TEST_F(Schema, AFileThatIsNoDatabaseFailsToOpen) {
  // The content must not be empty: SQLite takes an empty file for a new database, while these
  // bytes lack its header.
  test::write_file(db_path(), std::string(8192, 'x'));
  auto opened = NoteStore::open(db_path());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("file is not a database"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace orvak::notetaker::store::testing
