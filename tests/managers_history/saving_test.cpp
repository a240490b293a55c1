// Saving dictations, the retention rules, and file names from the database that point outside
// the recordings folder.
#include <algorithm>
#include <ctime>
#include <vector>

#include "tests/managers_history/fixture.h"
#include "tests/support/private_env.h"

namespace orvak::test {
namespace {

using HistorySaving = HistoryFixture;
using Period = settings::RecordingRetentionPeriod;

// Runs one save from end to end: the returned entry, the stored row, the "added" event, the log
// line and the per-day statistics must all describe the same dictation. The database starts empty,
// so the statistics queries can read dictation_days without naming a day.
TEST_F(HistorySaving, SavingStoresCountsAndAnnouncesTheEntry) {
  auto history = started();
  ASSERT_TRUE(history);
  // 48000 samples at the fixture's 16 kHz last 3 seconds, which is where the 3000 in duration_ms
  // below comes from.
  write_recording("orvak-1.wav", 48000);
  // Taken before the save, so the entry's timestamp can be equal or later but not earlier, even if
  // the second changes in between.
  const auto before = now_seconds();
  auto entry = history->save_entry("orvak-1.wav", "hello there world", true, std::string("Hello."), std::string("P"));
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_GE(entry->timestamp, before);
  EXPECT_EQ(entry->id, count("SELECT MAX(id) FROM transcription_history"));
  auto events = history_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "added");
  // Both sides pass through nlohmann::json, which sorts object keys, so this compares names and
  // values but not the order in which to_json writes them.
  EXPECT_EQ(events[0]["entry"].dump(), nlohmann::json::parse(managers::history::to_json(*entry)).dump());
  EXPECT_EQ(events[0]["entry"].size(), 9u);
  EXPECT_TRUE(logs.contains(fmt::format("Saved history entry with id {}", entry->id)));
  EXPECT_EQ(count("SELECT words FROM dictation_days"), 3);
  EXPECT_EQ(count("SELECT timed_words FROM dictation_days"), 3);
  EXPECT_EQ(count("SELECT duration_ms FROM dictation_days"), 3000);
  EXPECT_EQ(count("SELECT post_process_requested FROM transcription_history"), 1);
}

TEST_F(HistorySaving, TitlesUseEnglishNamesAndTheTwelveHourClock) {
  // Titles are written in local time, so without a fixed zone the expected strings would depend on
  // the machine. 1700000000 is 22:13:20 UTC, hence 10:13PM.
  Zone utc("UTC");
  EXPECT_EQ(managers::history::history_title(1700000000), "November 14, 2023 - 10:13PM");
  EXPECT_EQ(managers::history::history_title(1699920000), "November 14, 2023 - 12:00AM");
  // A one-digit day or hour is padded with a space to two characters, which gives the double
  // spaces in this title.
  EXPECT_EQ(managers::history::history_title(1688259600), "July  2, 2023 -  1:00AM");
  // A timestamp too large to turn into a calendar date gets a title made from the number itself.
  EXPECT_EQ(managers::history::history_title(std::numeric_limits<std::int64_t>::max()),
            fmt::format("Recording {}", std::numeric_limits<std::int64_t>::max()));
}

// Six old unsaved entries plus the one saved here make seven. With a limit of 5 the two oldest,
// old-0 and old-1, go, and old-2 is the first to stay.
TEST_F(HistorySaving, PreserveLimitKeepsTheNewestUnsavedEntries) {
  auto history = started();
  ASSERT_TRUE(history);
  set([](settings::AppSettings& s) {
    s.recording_retention_period = Period::preserve_limit;
    s.history_limit = 5;
  });
  const auto now = now_seconds();
  // The saved entries are older than every unsaved one, so they would be the first to go if the
  // limit counted them.
  for (int i = 0; i < 3; ++i) insert_row(fmt::format("saved-{}.wav", i), now - 100000 - i, "kept", true);
  for (int i = 0; i < 6; ++i) {
    write_recording(fmt::format("old-{}.wav", i), 10);
    insert_row(fmt::format("old-{}.wav", i), now - 100 + i, "x");
  }
  write_recording("new.wav", 10);
  // No explicit cleanup call is needed, because save_entry applies the retention rule after
  // storing its row.
  ASSERT_TRUE(history->save_entry("new.wav", "new", false, std::nullopt, std::nullopt));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history WHERE saved = 0"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history WHERE saved = 1"), 3);
  EXPECT_FALSE(std::filesystem::exists(recordings() / "old-0.wav"));
  EXPECT_FALSE(std::filesystem::exists(recordings() / "old-1.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings() / "old-2.wav"));
  EXPECT_TRUE(logs.contains("Cleaned up 2 old history entries by count"));

  // A limit of 0 removes every unsaved entry, the new one too, and still announces it.
  set([](settings::AppSettings& s) { s.history_limit = 0; });
  // Drops the event of the earlier save, so that the single event expected below can only come
  // from the next one.
  app->clear_events();
  ASSERT_TRUE(history->save_entry("gone.wav", "", false, std::nullopt, std::nullopt));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history WHERE saved = 0"), 0);
  ASSERT_EQ(history_events().size(), 1u);
  EXPECT_EQ(history_events()[0]["action"], "added");
}

struct TieCase {
  const char* name;
  std::uint64_t limit;
  // Seconds (relative to one moment) of the unsaved dictations, in the order they were saved.
  std::vector<std::int64_t> seconds;
  // Which of them (by save order) stay.
  std::vector<std::size_t> kept;
};

// Timestamps have whole seconds only, so dictations can share one. Among equal timestamps the row
// inserted later counts as newer. With seconds {0, 0, 0} and a limit of 2, index 0 goes and 1 and
// 2 stay.
TEST_F(HistorySaving, CleanupByCountRemovesTheOldestFirstWhenSecondsAreShared) {
  auto history = started();
  ASSERT_TRUE(history);
  const TieCase cases[] = {
      {"two in one second, keep one", 1, {0, 0}, {1}},
      {"three in one second, keep two", 2, {0, 0, 0}, {1, 2}},
      {"an older second first, then a shared one", 2, {-5, 0, 0}, {1, 2}},
      {"a shared second behind a newer one", 1, {0, 0, 3}, {2}},
      // A clock set back between saves: the earlier second is the older dictation.
      {"clock set back", 1, {7, 2}, {0}},
  };
  const auto base = now_seconds() - 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left from the previous case would count towards this case's limit. The ids keep growing
    // after this because the column is AUTOINCREMENT, so id order stays the order of saving.
    ASSERT_TRUE(open_db().exec("DELETE FROM transcription_history"));
    set([&](settings::AppSettings& s) {
      s.recording_retention_period = Period::preserve_limit;
      s.history_limit = c.limit;
    });
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < c.seconds.size(); ++i) {
      const auto name = fmt::format("tie-{}.wav", i);
      write_recording(name, 10);
      ids.push_back(insert_row(name, base + c.seconds[i], fmt::format("dictation {}", i)));
    }
    // insert_row writes straight to the database and triggers no retention, so the cleanup is
    // called by hand once all rows are in place.
    ASSERT_TRUE(history->cleanup_old_entries());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const bool keep = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
      EXPECT_EQ(history->get_entry_by_id(ids[i])->has_value(), keep) << "dictation " << i;
      EXPECT_EQ(std::filesystem::exists(recordings() / fmt::format("tie-{}.wav", i)), keep) << "dictation " << i;
    }
  }
}

// Both rows have text, so neither is passed over as a failed transcription, and only the order of
// insertion can decide between them.
TEST_F(HistorySaving, TheLatestEntryOfASharedSecondIsTheLastSaved) {
  auto history = started();
  ASSERT_TRUE(history);
  insert_row("first.wav", 500, "first");
  insert_row("second.wav", 500, "second");
  auto latest = history->get_latest_entry();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->file_name, "second.wav");
}

struct AgeCase {
  Period period;
  // In seconds: 3 days are 3 * 86400 = 259200, 2 weeks are 1209600, and 3 months count as 90 days,
  // 7776000.
  std::int64_t max_age;
};

TEST_F(HistorySaving, TimeBasedPeriodsDeleteOnlyWhatIsOlderThanTheirAge) {
  auto history = started();
  ASSERT_TRUE(history);
  const AgeCase cases[] = {{Period::days3, 259200}, {Period::weeks2, 1209600}, {Period::months3, 7776000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.period));
    ASSERT_TRUE(open_db().exec("DELETE FROM transcription_history"));
    set([&](settings::AppSettings& s) { s.recording_retention_period = c.period; });
    // The cleanup takes "now" a moment after this; an edge row a second newer still stays.
    const auto now = now_seconds();
    const auto edge = insert_row("edge.wav", now - c.max_age + 1, "x");
    // Already one second past the limit, and a moving clock can only make it older, so this row
    // needs no margin.
    const auto older = insert_row("older.wav", now - c.max_age - 1, "x");
    // Ten times the allowed age, but marked as saved, which exempts it from removal by age.
    const auto kept = insert_row("kept.wav", now - 10 * c.max_age, "x", true);
    ASSERT_TRUE(history->cleanup_old_entries());
    EXPECT_TRUE(history->get_entry_by_id(edge)->has_value());
    EXPECT_FALSE(history->get_entry_by_id(older)->has_value());
    EXPECT_TRUE(history->get_entry_by_id(kept)->has_value());
  }
  // Under "never" and preserve_limit nothing is removed by age.
  for (Period p : {Period::never, Period::preserve_limit}) {
    ASSERT_TRUE(open_db().exec("DELETE FROM transcription_history"));
    set([&](settings::AppSettings& s) {
      s.recording_retention_period = p;
      s.history_limit = 5;
    });
    // One row is below the limit of 5, so preserve_limit has no reason of its own to remove it,
    // and a removal could only come from its age.
    insert_row("ancient.wav", 1, "x");
    ASSERT_TRUE(history->cleanup_old_entries());
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 1);
  }
}

TEST_F(HistorySaving, ExactAgeStaysAtTheCutOff) {
  // The exact edge, measured against a clock that cannot move under the test: a row exactly
  // at the cut-off is never selected by the strict comparison.
  auto history = started();
  ASSERT_TRUE(history);
  set([](settings::AppSettings& s) { s.recording_retention_period = Period::days3; });
  // Declared outside the loop because the check at the end needs the id from the last attempt;
  // earlier attempts' rows are deleted.
  std::int64_t at = 0;
  // If the second changes before the cleanup reads the clock, the row is 259201 seconds old and is
  // rightly deleted, which says nothing about the edge. Such an attempt is repeated, up to five in
  // all.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(open_db().exec("DELETE FROM transcription_history"));
    const auto now = now_seconds();
    at = insert_row("at.wav", now - 259200, "x");
    ASSERT_TRUE(history->cleanup_old_entries());
    if (now_seconds() == now) break;  // the second did not change during the cleanup
  }
  EXPECT_TRUE(history->get_entry_by_id(at)->has_value());
}

TEST_F(HistorySaving, MissingRecordingsAreSkippedAndNotCounted) {
  auto history = started();
  ASSERT_TRUE(history);
  // The row has no file behind it. It is deleted all the same, but the returned number counts
  // removed recordings, so it is 0.
  auto removed = history->delete_history_row({{insert_row("gone.wav", 1, "x"), "gone.wav"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 0);
  EXPECT_EQ(*history->delete_history_row({}), 0u);
}

TEST_F(HistorySaving, StoredNamesOutsideTheRecordingsFolderAreNeverTouched) {
  auto history = started();
  ASSERT_TRUE(history);
  const auto outside = write_file(dir / "outside.wav", wav_bytes(16000, 1, 16, false, pcm16({1, 2, 3})));
  write_file(data() / "precious.wav", "keep");
  // The recordings folder is two levels below dir, so the first name resolves to outside.wav, and
  // "sub/../../precious.wav" to the file in data(). The backslash form is refused too, although a
  // backslash is an ordinary file name character on Linux.
  const std::string names[] = {"../../outside.wav", (dir / "outside.wav").string(), "..", "sub/../../precious.wav",
                               "..\\precious.wav"};
  set([](settings::AppSettings& s) {
    s.recording_retention_period = Period::preserve_limit;
    s.history_limit = 0;
  });
  for (const auto& name : names) insert_row(name, 1, "x");
  ASSERT_TRUE(history->cleanup_old_entries());
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 0);  // the rows go, as always
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::exists(data() / "precious.wav"));
  EXPECT_GE(logs.count("not a plain file name"), 5);

  set([](settings::AppSettings& s) { s.recording_retention_period = Period::never; });
  const auto id = insert_row("../../outside.wav", 1, "x");
  // The explicit delete follows the same rule as the cleanup: a name that is not plain does not
  // block it, so the row goes and the file it points to stays.
  ASSERT_TRUE(history->delete_entry(id));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(history->get_entry_by_id(id)->has_value());
}

TEST_F(HistorySaving, ADeleteTheDatabaseRefusesKeepsTheRecording) {
  auto history = started();
  ASSERT_TRUE(history);
  write_recording("kept.wav", 1600);
  const auto id = insert_row("kept.wav", 1, "x");
  // The trigger aborts each DELETE on the table, so the file could be removed but the row cannot.
  // The recording must then still be there under its own name, or the surviving entry would have
  // lost its audio.
  ASSERT_TRUE(open_db().exec("CREATE TRIGGER refuse BEFORE DELETE ON transcription_history "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto refused = history->delete_entry(id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
  EXPECT_TRUE(std::filesystem::exists(recordings() / "kept.wav"));
  EXPECT_TRUE(history->get_entry_by_id(id)->has_value());

  // With the trigger gone the same delete succeeds, which shows that the refused attempt left
  // nothing behind that stops a second one.
  ASSERT_TRUE(open_db().exec("DROP TRIGGER refuse"));
  ASSERT_TRUE(history->delete_entry(id));
  EXPECT_FALSE(std::filesystem::exists(recordings() / "kept.wav"));
  EXPECT_FALSE(history->get_entry_by_id(id)->has_value());
}

}  // namespace
}  // namespace orvak::test
