// The history commands through the shell's command table: argument decoding, paging, the keep
// mark, deletion, recording paths, the retention settings, and the checks of a re-transcription
// that come before any model is needed.
#include "commands/args.h"
#include "commands/history/commands.h"
#include "tests/support/command_table.h"
#include "tests/managers_history/fixture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/private_env.h"
#include "tests/support/small_disk.h"

#include <ctime>

namespace orvak::test {
namespace {

// Runs the history commands by name with JSON argument text, as the shell would, and checks each
// outcome in the reply, the database rows, the recordings directory, the settings and the emitted
// events. The fixture hands the app a started history manager before it installs the command
// table, and the cases built on it go through that table or call the manager directly. The
// full-disk case builds its own app and manager in a separate process instead. Rows are often
// inserted straight into the database, so a case controls ids, timestamps and text without a real
// dictation.
class HistoryCommands : public HistoryFixture {
protected:
  void SetUp() override {
    history = started();
    ASSERT_TRUE(history);
    app->manage(history);
    install_command_table(*app);
  }
  // Drops the app's reference only. The fixture's own pointer still holds the manager, and as a
  // member of the derived class it is released before the base fixture's members go.
  void TearDown() override { app->manage<HistoryManager>(nullptr); }

  shell::CommandResult call(const std::string& name, const std::string& args) { return app->invoke_command(name, args); }
  // Uses a non-fatal expectation because a function that returns a value cannot use ASSERT. After
  // a refusal the caller goes on with a null JSON value, so its later checks fail too.
  nlohmann::json ok(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << ": " << r.json;
    return r.ok ? nlohmann::json::parse(r.json) : nlohmann::json();
  }
  std::vector<std::int64_t> ids(const nlohmann::json& page) {
    std::vector<std::int64_t> out;
    for (const auto& e : page["entries"]) out.push_back(e["id"].get<std::int64_t>());
    return out;
  }
  void fill(int n) {
    for (int i = 0; i < n; ++i) insert_row(fmt::format("orvak-{}.wav", i), 1000 + i, "x");
  }

  std::shared_ptr<HistoryManager> history;
};

TEST_F(HistoryCommands, ArgumentsOfTheWrongKindAreRefusedBeforeTheCommandRuns) {
  // Covers a negative, fractional, quoted, boolean, null, array or absent value where a whole
  // number is needed. 9223372036854775808 is one more than a signed 64-bit integer holds, and
  // "file_name" shows that the key must be spelled fileName.
  const std::pair<const char*, const char*> refused[] = {
      {"get_history_entries", R"({"limit": -1})"},
      {"get_history_entries", R"({"limit": 1.5})"},
      {"get_history_entries", R"({"limit": "10"})"},
      {"get_history_entries", R"({"cursor": 9223372036854775808})"},
      {"get_history_entries", R"({"cursor": 2.5})"},
      {"get_history_entries", R"({"cursor": true})"},
      {"toggle_history_entry_saved", R"({})"},
      {"toggle_history_entry_saved", R"({"id": null})"},
      {"delete_history_entry", R"({"id": 1.5})"},
      {"delete_history_entry", R"({"id": "1"})"},
      {"get_audio_file_path", R"({"fileName": null})"},
      {"get_audio_file_path", R"({"file_name": "a.wav"})"},
      {"update_history_limit", R"({"limit": -3})"},
      {"retry_history_entry_transcription", R"({"id": [1]})"},
  };
  for (const auto& [name, args] : refused) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args;
  }
  // Deletion announces even an id that has no row, so an empty event list shows that the refused
  // deletions stopped at decoding.
  EXPECT_TRUE(history_events().empty());
  // null or absent optional arguments mean "not given"; the extremes of the ranges are taken.
  EXPECT_TRUE(call("get_history_entries", R"({"cursor": null, "limit": null})").ok);
  // The cursor is the lowest signed 64-bit value and the limit the highest unsigned one, so the
  // two arguments have different ranges.
  EXPECT_TRUE(call("get_history_entries", R"({"cursor": -9223372036854775808, "limit": 18446744073709551615})").ok);
  EXPECT_TRUE(call("get_history_entries", "").ok);
}

TEST_F(HistoryCommands, PagesAreBoundedAndOrderedById) {
  // With a limit of 0 the page is always empty, but has_more still reports whether rows exist:
  // false on the empty table here, true once it is filled.
  EXPECT_EQ(ok("get_history_entries", R"({"limit": 0})")["has_more"], false);
  fill(250);
  auto zero = ok("get_history_entries", R"({"limit": 0})");
  EXPECT_TRUE(zero["entries"].empty());
  EXPECT_EQ(zero["has_more"], true);
  // A limit above 100 is cut to 100 rather than refused, so 250 rows give a first page of 100 with
  // more to come.
  auto capped = ok("get_history_entries", R"({"limit": 250})");
  EXPECT_EQ(capped["entries"].size(), 100u);
  EXPECT_EQ(capped["has_more"], true);
  EXPECT_EQ(capped["entries"][0].size(), 9u);

  std::vector<std::size_t> sizes;
  std::optional<std::int64_t> cursor;
  bool more = true;
  // Starts at the maximum so that the first id passes, and is carried from page to page. Ids must
  // therefore fall strictly across page boundaries as well, which rules out repeats.
  std::int64_t last_seen = std::numeric_limits<std::int64_t>::max();
  while (more) {
    auto page = ok("get_history_entries", cursor ? fmt::format(R"({{"limit": 100, "cursor": {}}})", *cursor)
                                                 : std::string(R"({"limit": 100})"));
    auto page_ids = ids(page);
    for (auto id : page_ids) {
      EXPECT_LT(id, last_seen);
      last_seen = id;
    }
    sizes.push_back(page_ids.size());
    more = page["has_more"].get<bool>();
    // The cursor is exclusive: the next page starts below the last id shown. Taking back() needs a
    // non-empty page, which holds as long as has_more is true only when rows remain.
    cursor = page_ids.back();
    if (sizes.size() == 1) insert_row("later.wav", 5000, "x");  // newer: never on a later page
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

  // Ids start at 1, so nothing lies below these cursors. They are valid input and give an empty
  // last page, not an error.
  for (const char* below : {R"({"limit": 10, "cursor": 0})", R"({"limit": 10, "cursor": -5})"}) {
    auto empty = ok("get_history_entries", below);
    EXPECT_TRUE(empty["entries"].empty());
    EXPECT_EQ(empty["has_more"], false);
  }
  auto all = ok("get_history_entries", R"({"cursor": 3})");  // no limit: everything, cursor unused
  EXPECT_EQ(all["entries"].size(), 251u);
  EXPECT_EQ(all["has_more"], false);
  // Cursor 3 leaves exactly ids 2 and 1, so a full page alone must not set has_more. With cursor 4
  // the page is 3 and 2, and id 1 is still left.
  auto exact = ok("get_history_entries", R"({"limit": 2, "cursor": 3})");
  EXPECT_EQ(ids(exact), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(exact["has_more"], false);
  auto one_more = ok("get_history_entries", R"({"limit": 2, "cursor": 4})");
  EXPECT_EQ(one_more["has_more"], true);
}

TEST_F(HistoryCommands, ToggleAndDeleteAnnounceTheirChange) {
  // The file and the row share a name, which is how deleting the entry finds the recording to
  // remove.
  write_recording("orvak-5.wav", 10);
  const auto id = insert_row("orvak-5.wav", 5, "x");
  EXPECT_EQ(call("toggle_history_entry_saved", fmt::format(R"({{"id": {}}})", id)).json, "null");
  EXPECT_EQ(count("SELECT saved FROM transcription_history"), 1);
  ok("toggle_history_entry_saved", fmt::format(R"({{"id": {}}})", id));
  EXPECT_EQ(count("SELECT saved FROM transcription_history"), 0);
  EXPECT_TRUE(logs.contains(fmt::format("Toggled saved status for entry {}: false", id)));

  // A toggle needs an existing row and fails without one. It also adds no event, as the full list
  // compared at the end shows.
  auto missing = call("toggle_history_entry_saved", R"({"id": 999})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("Query returned no rows"), std::string::npos);

  ok("delete_history_entry", fmt::format(R"({{"id": {}}})", id));
  EXPECT_FALSE(std::filesystem::exists(recordings() / "orvak-5.wav"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 0);
  ok("delete_history_entry", R"({"id": 999})");  // no row: still announced

  // Compares the whole text of each event, in order, so an extra field or a stray event fails the
  // case as well.
  std::vector<std::string> got;
  for (const auto& e : history_events()) got.push_back(e.dump());
  EXPECT_EQ(got, (std::vector<std::string>{
                     fmt::format(R"({{"action":"toggled","id":{}}})", id),
                     fmt::format(R"({{"action":"toggled","id":{}}})", id),
                     fmt::format(R"({{"action":"deleted","id":{}}})", id),
                     R"({"action":"deleted","id":999})",
                 }));
}

TEST_F(HistoryCommands, AudioPathsAcceptOnlyPlainNames) {
  // No recording is written first: the command builds the path from the name and does not require
  // the file to exist.
  EXPECT_EQ(ok("get_audio_file_path", R"({"fileName": "orvak-1700000000.wav"})").get<std::string>(),
            (recordings() / "orvak-1700000000.wav").string());
  for (const char* bad : {"..", "../x.wav", "a/b.wav", "a\\b.wav", "/etc/passwd", "", "."}) {
    auto r = call("get_audio_file_path", nlohmann::json({{"fileName", bad}}).dump());
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.json, commands::json_string("Invalid file path")) << bad;
  }
}

TEST_F(HistoryCommands, RetentionSettingsAreCheckedStoredAndApplied) {
  // Names are matched exactly, so "Never" is refused although "never" is accepted. The setting
  // must be unchanged after all three refusals.
  for (const char* bad : {"Never", "days_3", ""}) {
    auto r = call("update_recording_retention_period", nlohmann::json({{"period", bad}}).dump());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, commands::json_string(fmt::format("Invalid retention period: {}", bad)));
  }
  EXPECT_EQ(settings::get_settings(*app).recording_retention_period,
            settings::RecordingRetentionPeriod::preserve_limit);
  insert_row("a.wav", 1, "x");
  insert_row("b.wav", 2, "x");
  ok("update_recording_retention_period", R"({"period": "never"})");
  EXPECT_EQ(settings::get_settings(*app).recording_retention_period, settings::RecordingRetentionPeriod::never);
  ok("update_history_limit", R"({"limit": 1})");
  EXPECT_EQ(settings::get_settings(*app).history_limit, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 2);  // "never" keeps everything
  // Changing the period prunes at once with the limit stored earlier. Of the rows stamped 1 and 2,
  // limit 1 keeps the newer.
  ok("update_recording_retention_period", R"({"period": "preserve_limit"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history"), 1);
  EXPECT_EQ(count("SELECT timestamp FROM transcription_history"), 2);
  EXPECT_TRUE(app->events_named("settings-changed").empty());
}

// The body runs in a child process and reports through its return code: 0 is success, and 2 to 9
// each name the step that failed. A machine that cannot mount the small disk skips the case.
TEST(HistoryCommandsOnAFullDisk, ALimitTheHistoryCannotFollowIsRefusedAndTheOldOneStays) {
  // A process of its own: the full disk's child is forked, and must not inherit a lock that a
  // thread of an earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    TempDir dir;
    const std::filesystem::path disk = dir / "small";
    const int code = on_small_disk(disk, "512k", [&] {
      const auto data = disk / "data";
      auto app = std::make_shared<shell::HeadlessApp>(data);
      commands::mount_typed_events(*app);
      // A limit of 5 is above the four entries saved below, so none is pruned before the disk is
      // filled.
      settings::update_settings(*app, [](settings::AppSettings& s) {
        s.recording_retention_period = settings::RecordingRetentionPeriod::preserve_limit;
        s.history_limit = 5;
      });
      auto history = HistoryManager::create(*app, data);
      if (!history) return 2;
      app->manage(*history);
      install_command_table(*app);
      for (int i = 0; i < 4; ++i) {
        const std::string name = fmt::format("orvak-{}.wav", 100 + i);
        write_file((*history)->recordings_dir() / name, wav_bytes(16000, 1, 16, false, pcm16({1, 2, 3})));
        if (!(*history)->save_entry(name, "words", false, std::nullopt, std::nullopt)) return 3;
      }
      auto rows = [&] { return (*history)->get_history_entries(std::nullopt, std::nullopt)->entries.size(); };
      if (!fill_disk(disk / "filler")) return 4;
      // The command must fail as a whole. If the new limit were stored while pruning failed, the
      // setting would show 1 with four rows still present.
      if (app->invoke_command("update_history_limit", R"({"limit": 1})").ok) return 5;
      if (settings::get_settings(*app).history_limit != 5) return 6;  // shown as it is
      std::filesystem::remove(disk / "filler");
      if (rows() != 4) return 7;
      // With room again the same change takes effect at once.
      if (!app->invoke_command("update_history_limit", R"({"limit": 1})").ok) return 8;
      if (settings::get_settings(*app).history_limit != 1 || rows() != 1) return 9;
      // The local pointer keeps the manager until the lambda returns. It was declared after the
      // app, so it is destroyed first and the app outlives the manager.
      app->manage<HistoryManager>(nullptr);
      return 0;
    });
    if (code == kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
    EXPECT_EQ(code, 0);
  });
}

TEST_F(HistoryCommands, RetranscriptionRefusesRecordingsItCannotRead) {
  struct Case {
    std::string name;
    // nullopt means that no file is written for the case, only the row.
    std::optional<std::string> bytes;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"gone.wav", std::nullopt, "Failed to load audio: "},
      {"float.wav", wav_bytes(16000, 1, 32, true, std::string(16, '\0')), "Failed to load audio: float samples"},
      {"wide.wav", wav_bytes(16000, 1, 24, false, std::string(12, '\0')), "Failed to load audio: 24-bit"},
      {"empty.wav", wav_bytes(16000, 1, 16, false, ""), "Recording has no audio samples"},
      {"../outside.wav", std::nullopt, "Failed to load audio: Invalid file path"},
  };
  // A readable recording really exists at this place, so the last case must fail on its name and
  // not because the file is missing.
  write_file(data() / "outside.wav", wav_bytes(16000, 1, 16, false, pcm16({100, 200})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) write_file(recordings() / c.name, *c.bytes);
    const auto id = insert_row(c.name, 1, "");
    // The null argument stands where a model would be needed, so each of these refusals has to
    // come before it is used.
    auto r = commands::history::retry_history_entry_transcription(*app, *history, nullptr, id);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix, which leaves the rest of the message free to vary.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_EQ(history->get_entry_by_id(id)->value().transcription_text, "");
  }
  auto missing = commands::history::retry_history_entry_transcription(*app, *history, nullptr, 4242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "History entry 4242 not found");
  EXPECT_TRUE(history_events().empty());
}

TEST_F(HistoryCommands, UpdateTranscriptionCountsABlankEntryOnceOnItsOwnDay) {
  // The day is taken in local time, so the zone is pinned: 1700000000 is 22:13:20 on 2023-11-14 in
  // UTC, but already the 15th two hours further east.
  Zone utc("UTC");
  write_recording("orvak-1.wav", 32000);
  // Text of spaces alone counts as blank, so this entry has not been counted as a dictation yet.
  const auto blank = insert_row("orvak-1.wav", 1700000000, "  ");
  const auto worded = insert_row("orvak-2.wav", 1700000000, "had words");
  auto first = history->update_transcription(blank, "new words here", std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->title, "t");
  // The entry has words by now, so this update changes its text but not the day's totals. The next
  // one is not counted either, since that entry had words from the start.
  ASSERT_TRUE(history->update_transcription(blank, "again", std::nullopt, std::nullopt));
  ASSERT_TRUE(history->update_transcription(worded, "other", std::string("x"), std::string("p")));
  auto db = open_db();
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM dictation_days"), 1);
  EXPECT_EQ(*db.query_integer("SELECT dictations FROM dictation_days WHERE day = '2023-11-14'"), 1);
  // Only "new words here" is counted, which gives 3 words. The duration comes from the recording:
  // 32000 samples at 16000 a second are 2000 ms.
  EXPECT_EQ(*db.query_integer("SELECT words FROM dictation_days"), 3);
  EXPECT_EQ(*db.query_integer("SELECT duration_ms FROM dictation_days"), 2000);
  auto events = history_events();
  // Each of the three successful updates is announced, although only one of them was counted.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["action"], "updated");
  EXPECT_EQ(events[0]["entry"]["transcription_text"], "new words here");
  auto gone = history->update_transcription(9999, "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "History entry 9999 not found");
}

}  // namespace
}  // namespace orvak::test
