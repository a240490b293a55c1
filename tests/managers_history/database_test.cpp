// history.db at start-up: every state a database may be found in, the conversion of the old
// bookkeeping table, the one-time statistics back-fill and a migration that fails part-way.
#include "tests/managers_history/fixture.h"

namespace orvak::test {
namespace {

using HistoryDatabase = HistoryFixture;

struct StartCase {
  const char* name;
  int schema;                 // schema steps applied before start (-1: no file at all)
  int user_version;           // written after them
  std::optional<int> legacy;  // highest successful version in the old bookkeeping table
  bool ok;
  int version_after;
  bool backfill;
};

TEST_F(HistoryDatabase, StartStatesEndAtTheCurrentVersionOrFail) {
  const StartCase cases[] = {
      {"missing", -1, 0, std::nullopt, true, 5, true},
      {"version 4", 4, 4, std::nullopt, true, 5, true},
      {"version 5", 5, 5, std::nullopt, true, 5, false},
      {"old bookkeeping at 0", 0, 0, 0, true, 5, true},
      {"old bookkeeping at 4", 4, 0, 4, true, 5, true},
      {"old bookkeeping at 5", 5, 0, 5, true, 5, false},
      {"old bookkeeping at 6", 5, 0, 6, false, 6, false},
      {"version 6", 5, 6, std::nullopt, false, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data());
    logs.clear();
    if (c.schema >= 0) {
      make_schema(c.schema, false);
      auto db = open_db();
      ASSERT_TRUE(sql::set_user_version(db, c.user_version));
      if (c.legacy) {
        ASSERT_TRUE(db.exec("CREATE TABLE orvak_schema_migrations (version BIGINT PRIMARY KEY, description TEXT, "
                            "success BOOLEAN NOT NULL)"));
        // A failed later attempt does not count.
        ASSERT_TRUE(db.run("INSERT INTO orvak_schema_migrations VALUES (?1, 'x', 0)", {std::int64_t{*c.legacy + 1}}));
        for (int v = 1; v <= *c.legacy; ++v)
          ASSERT_TRUE(db.run("INSERT INTO orvak_schema_migrations VALUES (?1, 'x', 1)", {std::int64_t{v}}));
      }
      if (c.schema >= 1) {
        ASSERT_TRUE(db.run("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                           "VALUES ('a.wav', 1700000000, 0, 't', 'two words'), ('b.wav', 1700000000, 0, 't', '')"));
      }
    }
    auto manager = start();
    EXPECT_EQ(bool(manager), c.ok) << (manager ? "" : manager.error());
    EXPECT_TRUE(std::filesystem::is_directory(recordings()));
    auto db = open_db();
    EXPECT_EQ(*sql::user_version(db), c.version_after);
    EXPECT_EQ(logs.count("Seeded dictation stats from"), c.backfill ? 1 : 0);
    if (c.backfill && c.schema >= 1) {
      EXPECT_TRUE(logs.contains("Seeded dictation stats from 1 history entries"));
      EXPECT_EQ(*db.query_integer("SELECT SUM(words) FROM dictation_days"), 2);
    }
    if (c.legacy) {
      EXPECT_TRUE(*db.has_row("SELECT 1 FROM sqlite_master WHERE name = 'orvak_schema_migrations'"));
      EXPECT_EQ(logs.count("Migration tracking converted: user_version set to"), *c.legacy > 0 ? 1 : 0);
    }
    if (c.ok && c.version_after == 5 && c.schema != 5) {
      EXPECT_TRUE(logs.contains(fmt::format("Database migrated from version {} to 5", c.legacy.value_or(c.user_version))));
    }
    if (c.ok && c.schema == 5) {
      EXPECT_TRUE(logs.contains("Database already at latest version 5"));
    }
  }
}

TEST_F(HistoryDatabase, TheBackfillRunsOnceInTheLifeOfADatabase) {
  make_schema(4);
  insert_row("a.wav", 1700000000, "one two three");
  ASSERT_TRUE(started());
  ASSERT_TRUE(started());
  EXPECT_EQ(logs.count("Seeded dictation stats from"), 1);
  EXPECT_EQ(count("SELECT dictations FROM dictation_days"), 1);
  EXPECT_EQ(count("SELECT words FROM dictation_days"), 3);
}

TEST_F(HistoryDatabase, AMigrationFailingPartWayLeavesThePreviousVersionAndContent) {
  // A version-1 database whose table already has the column that migration 2 adds: the
  // statement fails after nothing else, and the whole run is undone.
  make_schema(2, false);
  {
    auto db = open_db();
    ASSERT_TRUE(sql::set_user_version(db, 1));
  }
  insert_row("keep.wav", 1700000000, "kept");
  auto manager = start();
  ASSERT_FALSE(manager);
  EXPECT_NE(manager.error().find("duplicate column"), std::string::npos) << manager.error();
  auto db = open_db();
  EXPECT_EQ(*sql::user_version(db), 1);
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM transcription_history"), 1);
  EXPECT_FALSE(*db.has_row("SELECT 1 FROM sqlite_master WHERE name = 'dictation_days'"));
  EXPECT_FALSE(db.prepare("SELECT post_process_prompt FROM transcription_history"));
}

TEST_F(HistoryDatabase, LatestEntrySkipsFailedTranscriptions) {
  auto history = started();
  ASSERT_TRUE(history);
  EXPECT_EQ(*history->get_latest_entry(), std::nullopt);
  insert_row("a.wav", 100, "older text");
  insert_row("b.wav", 200, "");
  auto latest = history->get_latest_entry();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->file_name, "a.wav");
  EXPECT_EQ((*latest)->post_processed_text, std::nullopt);
}

// A dictation ended between writing its recording and storing its row (killed while it was
// transcribed): the next start lists the recording as an entry without text, which can be
// transcribed again, and removes what does not read as a recording. Other files stay.
TEST_F(HistoryDatabase, StartListsRecordingsThatNoEntryListsAndRemovesUnreadableOnes) {
  make_schema(5);
  insert_row("orvak-1700000000.wav", 1700000000, "listed already");
  write_recording("orvak-1700000000.wav", 16000);
  write_recording("orvak-1700000500.wav", 32000);    // killed mid-transcription
  write_recording("orvak-1700000500-1.wav", 16000);  // the second of that second
  write_file(recordings() / "orvak-1700000900.wav", "RIFF");  // cut off: no audio in it
  write_file(recordings() / "notes.txt", "the user's own file");
  std::filesystem::create_directories(recordings() / "orvak-1700001000.wav");  // not a file

  auto history = started();
  ASSERT_TRUE(history);
  auto page = history->get_history_entries(std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->entries.size(), 3u);
  const std::vector<std::string> names = {page->entries[0].file_name, page->entries[1].file_name,
                                          page->entries[2].file_name};
  EXPECT_EQ(names, (std::vector<std::string>{"orvak-1700000500-1.wav", "orvak-1700000500.wav", "orvak-1700000000.wav"}));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& e = page->entries[i];
    EXPECT_EQ(e.timestamp, 1700000500);
    EXPECT_EQ(e.title, managers::history::history_title(1700000500));
    EXPECT_EQ(e.transcription_text, "");
    EXPECT_FALSE(e.saved);
    EXPECT_EQ(e.post_processed_text, std::nullopt);
  }
  EXPECT_EQ(page->entries[2].transcription_text, "listed already");
  EXPECT_FALSE(std::filesystem::exists(recordings() / "orvak-1700000900.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "orvak-1700000500.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "notes.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(recordings() / "orvak-1700001000.wav"));

  // Once listed, a later start adds nothing.
  ASSERT_TRUE(started());
  EXPECT_EQ(count("SELECT count(*) FROM transcription_history"), 3);
}

TEST_F(HistoryDatabase, EntryJsonHasNineKeysInOrderWithNulls) {
  HistoryEntry e{7, "orvak-1.wav", 1, true, "T", "text", std::nullopt, std::string("p"), false};
  EXPECT_EQ(managers::history::to_json(e),
            R"({"id":7,"file_name":"orvak-1.wav","timestamp":1,"saved":true,"title":"T","transcription_text":"text",)"
            R"("post_processed_text":null,"post_process_prompt":"p","post_process_requested":false})");
  EXPECT_EQ(managers::history::id_payload("deleted", 3), R"({"action":"deleted","id":3})");
}

TEST_F(HistoryDatabase, AColumnOfTheWrongTypeIsAnErrorOfTheQuery) {
  auto history = started();
  ASSERT_TRUE(history);
  auto db = open_db();
  ASSERT_TRUE(db.run("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                     "VALUES ('a.wav', 'not a number', 0, 't', 'x')"));
  EXPECT_FALSE(history->get_history_entries(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace orvak::test
