// Start-up order: a service that fails ends start-up with its message; a decoration that
// fails leaves a debug record and the next step still runs.
#include <gtest/gtest.h>

#include <fstream>

#include "actions/actions.h"
#include "app/core_startup.h"
#include "app/main_window.h"
#include "tray/tray.h"
#include "autostart/autostart.h"
#include "managers/audio/manager.h"
#include "managers/history/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/notetaker.h"
#include "shell/headless_app.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace orvak::app;
using orvak::test::LogCapture;
using orvak::test::TempDir;

namespace {

using FakeTray = orvak::test::FakeTrayHost;

// Builds a step whose body adds its name to `order` and then succeeds, or fails with `failure`
// when one is given. `order` is captured by reference, so it must outlive the steps; the name and
// the failure text are copied into the lambda.
StartupStep step(std::vector<std::string>& order, std::string name, StepKind kind, std::string message,
                 std::optional<std::string> failure = std::nullopt) {
  return {name, kind, message, [&order, name, failure]() -> orvak::Status<> {
            // Recorded before the failure is returned, so a failing step still shows up in `order`
            // and a test can tell "ran and failed" from "was not reached".
            order.push_back(name);
            if (failure) return orvak::fail(*failure);
            return orvak::done;
          }};
}

// The fatal message of a start-up, empty when it completed.
std::string fatal_of(const orvak::Status<>& started) { return started ? std::string() : started.error(); }

// Gives each test its own temporary folder, headless shell and fake tray. SetUp registers what the
// steps look up but do not create themselves; a test then adjusts files, settings or the fake
// before it runs the steps.
class CoreStartup : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "root" / "resources");
    // The content is the plain text "png", not an image: the fake tray host reports which icon
    // name was chosen, and the tests compare that name.
    for (const char* f : {"tray_idle.png", "tray_idle_dark.png"}) std::ofstream(dir / "root" / "resources" / f) << "png";
    // The explicit type registers the fake under the TrayHost interface; deduced from the
    // argument, it would be filed under the fake's own type.
    app.manage<orvak::tray::TrayHost>(tray);
    app.manage(std::make_shared<orvak::autostart::LaunchAtLogin>(dir / "autostart", "/usr/bin/orvak"));
  }
  // Has to run before the start-up steps, which read the file from the shell's data folder. The
  // values sit under a top-level "settings" object.
  void store_settings(const std::string& json) {
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data" / "settings_store.json") << json;
  }
  // Declared before `app` because the shell's data folder is derived from it; members are built in
  // this order and destroyed in reverse, so the folder outlasts the shell.
  TempDir dir;
  orvak::shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
};

}  // namespace

TEST(StartupSteps, FatalServiceStopsAndQuietDecorationGoesOn) {
  LogCapture logs;
  std::vector<std::string> order;
  // For a service the fourth argument is the prefix of the fatal message; for a decoration it is
  // the log target, and the fifth argument becomes the logged text.
  std::vector<StartupStep> steps = {
      step(order, "models", StepKind::service, "Failed to initialize model manager"),
      step(order, "overlay", StepKind::decoration, "tilvo_app_lib::overlay", "Failed to create recording overlay window: x"),
      step(order, "history", StepKind::service, "Failed to initialize history manager", "no such folder"),
      step(order, "never", StepKind::service, "unreached"),
  };
  // The prefix and the step's error are joined with ": ", here "Failed to initialize history
  // manager" and "no such folder".
  EXPECT_EQ(fatal_of(run_startup_steps(steps)), "Failed to initialize history manager: no such folder");
  // "overlay" failed and "history" still ran, while "history" failed and "never" did not.
  EXPECT_EQ(order, (std::vector<std::string>{"models", "overlay", "history"}));
  auto overlay = logs.of("tilvo_app_lib::overlay");
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0].level, orvak::log::Level::debug);
  EXPECT_EQ(overlay[0].message, "Failed to create recording overlay window: x");

  order.clear();
  // With an empty message there is no prefix and no leading ": " either.
  steps = {step(order, "tray", StepKind::service, "", "cannot load the tray icon")};
  EXPECT_EQ(fatal_of(run_startup_steps(steps)), "cannot load the tray icon");  // the error's own text
}

TEST_F(CoreStartup, RealStepsInOrderWithTheOverlayFailingQuietly) {
  LogCapture logs;
  // Building the list runs nothing yet, so the names can be compared before the first step has any
  // effect.
  auto steps = core_startup_steps(app, dir / "root");
  std::vector<std::string> names;
  for (const auto& s : steps) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"model manager", "transcription manager", "recording manager",
                                              "history manager", "accelerator choice", "register services", "notetaker",
                                              "notetaker search index", "notetaker threads", "tray icon",
                                              "first tray refresh",
                                              "tray visibility setting", "model-state listener",
                                              "launch at login", "recording overlay"}));
  // The headless shell has no monitor: no overlay is built, start-up still completes.
  EXPECT_EQ(fatal_of(run_startup_steps(steps)), "");
  EXPECT_NE(app.try_state<orvak::tray::TrayState>(), nullptr);
  EXPECT_NE(app.try_state<orvak::managers::model::ModelManager>(), nullptr);
  EXPECT_NE(app.try_state<orvak::managers::transcription::TranscriptionManager>(), nullptr);
  auto audio = app.try_state<orvak::managers::audio::AudioRecordingManager>();
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->stream_is_open());  // on demand: no device is opened at start-up
  EXPECT_NE(app.try_state<orvak::actions::DictationPipeline>(), nullptr);
  // Fatal on purpose: the next line indexes the first call, which would be undefined on an empty
  // list.
  ASSERT_FALSE(tray->calls().empty());
  EXPECT_EQ(tray->calls()[0], "create tray_idle.png Orvak v0.1.6");
  // No settings file was stored, so this and the missing autostart entry below pin the defaults:
  // icon visible, launch at login off.
  EXPECT_EQ(tray->count("hidden"), 0);
  EXPECT_TRUE(logs.contains("Failed to determine overlay position, not creating overlay window"));
  EXPECT_FALSE(fs::exists(dir / "autostart" / "co.kalvorend.orvak.desktop"));

  // Every "model-state-changed" asks for a refresh; with nothing changed the menu stays.
  tray->clear();
  // The calls recorded during start-up were cleared just above, so the count of 0 speaks for these
  // three events alone.
  for (int i = 0; i < 3; ++i) app.emit("model-state-changed", "null");
  EXPECT_EQ(tray->count("menu"), 0);
}

TEST_F(CoreStartup, SettingsDecideTrayVisibilityAutostartAndIcon) {
  // Both values are the opposite of the defaults seen in the previous test, so a step that ignored
  // the settings would fail here.
  store_settings(R"({"settings":{"show_tray_icon":false,"autostart_enabled":true}})");
  // Set before the steps run because the icon is picked when the tray is created: a light panel
  // gets the dark icon.
  tray->light = true;
    LogCapture logs;
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "");
  EXPECT_EQ(tray->calls()[0], "create tray_idle_dark.png Orvak v0.1.6");
  EXPECT_EQ(tray->count("hidden"), 1);
  EXPECT_TRUE(fs::exists(dir / "autostart" / "co.kalvorend.orvak.desktop"));
  EXPECT_TRUE(logs.contains("Failed to determine overlay position, not creating overlay window"));
}

TEST_F(CoreStartup, TrayFailuresAreFatalWithTheirOwnText) {
  // The fake tray is not light by default, so this is the icon the step picks; the dark one is
  // still there and does not stand in for it.
  fs::remove(dir / "root" / "resources" / "tray_idle.png");
  const std::string fatal = fatal_of(run_startup_steps(core_startup_steps(app, dir / "root")));
  EXPECT_NE(fatal.find("tray_idle.png` does not exist"), std::string::npos) << fatal;

  // The reverse case: with the chosen icon back and the unused one gone, loading succeeds and
  // start-up gets as far as the host's own creation failure. The steps before the tray icon run a
  // second time on the same app.
  fs::remove(dir / "root" / "resources" / "tray_idle_dark.png");
  std::ofstream(dir / "root" / "resources" / "tray_idle.png") << "png";
  tray->create_failure = "the tray icon could not be created";
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "the tray icon could not be created");
}

// Registers a TrayState ahead of start-up and compares pointers afterwards: the steps must keep
// the existing object, not replace it with an equal one.
TEST_F(CoreStartup, RegisteredTypeKeepsItsFirstValue) {
  auto first = std::make_shared<orvak::tray::TrayState>();
  app.manage_once(first);
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "");
  EXPECT_EQ(app.try_state<orvak::tray::TrayState>(), first);
}

namespace {

// The sqlite3 command-line program on a database, as a user would look into the file.
std::string sqlite3_cli(const TempDir& dir, const fs::path& db, const std::string& command) {
  fs::create_directories(dir / "cli");
  orvak::test::ChildProcess child("/usr/bin/sqlite3", {db.string(), command}, {}, dir / "cli");
  // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that returns a
  // value. On failure the output is still returned, and the caller's comparison fails as well.
  EXPECT_EQ(child.wait(), 0) << child.err();
  return child.out();
}

}  // namespace

TEST_F(CoreStartup, NotetakerStepCreatesTheNotesDatabase) {
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "");
  auto notetaker = app.try_state<orvak::notetaker::Notetaker>();
  ASSERT_NE(notetaker, nullptr);
  // Checked without waiting: an empty new database has nothing left to index, unlike the lagging
  // one in a later test.
  EXPECT_TRUE(notetaker->store().search_ready());
  const fs::path db = dir / "data" / "notetaker" / "notes.db";
  EXPECT_EQ(notetaker->data_dir(), dir / "data" / "notetaker");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "notetaker" / "recordings"));
  EXPECT_EQ(sqlite3_cli(dir, db, "PRAGMA user_version"), "1\n");
  // SQLite prints the statements as they were written, so the fragments below match spacing and
  // punctuation too; reformatting the schema's SQL breaks them.
  std::string schema = sqlite3_cli(dir, db, ".schema");
  for (const char* part : {"CREATE TABLE meetings (", "CREATE TABLE segments (", "CREATE TABLE folders (",
                           "CREATE TABLE note_people (", "CREATE VIRTUAL TABLE notes_fts USING fts5(",
                           "CREATE INDEX segments_meeting ON segments(meeting_id, start_ms);",
                           "CREATE INDEX note_people_key ON note_people(person_key);",
                           "CREATE INDEX meetings_started ON meetings(started_at);",
                           "CREATE INDEX meetings_folder ON meetings(folder_id);", "folder_id TEXT",
                           "source TEXT NOT NULL DEFAULT 'orvak'", "tokenize = 'unicode61 remove_diacritics 2'"})
    EXPECT_NE(schema.find(part), std::string::npos) << part << "\n" << schema;
  // A change of the notes refreshes the tray: the new note is listed.
  tray->clear();
  // Written by another process, so the application learns of the new row through the event emitted
  // next.
  sqlite3_cli(dir, db, "INSERT INTO meetings (id, title, started_at, status) VALUES ('n1', 'Standup', 1, 'ready');");
  app.emit("notetaker-meetings-changed", "null");
  EXPECT_EQ(tray->count("menu"), 1);
  app.emit("notetaker-meetings-changed", "null");
  EXPECT_EQ(tray->count("menu"), 1);  // nothing changed since
}

TEST_F(CoreStartup, AnUnopenableNotesDatabaseStopsStartUp) {
  // 8192 bytes of 'x' lack the SQLite file header, so the file exists but SQLite rejects it with
  // the text expected below.
  orvak::test::write_file(dir / "data" / "notetaker" / "notes.db", std::string(8192, 'x'));
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))),
            "Failed to initialize the notetaker: file is not a database");
  EXPECT_EQ(app.try_state<orvak::notetaker::Notetaker>(), nullptr);
}

TEST_F(CoreStartup, ALaggingSearchIndexIsFilledInTheBackground) {
  const fs::path db = dir / "data" / "notetaker" / "notes.db";
  fs::create_directories(db.parent_path());
  {
    // Opening the store once creates the tables; the inner scope closes it again before the
    // command-line program writes to the same file.
    auto store = orvak::notetaker::store::NoteStore::open(db);
    ASSERT_TRUE(store) << store.error();
  }
  // These rows go in past NoteStore, which leaves two notes that the search index has yet to take
  // up when start-up begins.
  sqlite3_cli(dir, db,
              "INSERT INTO meetings (id, title, started_at, status) VALUES ('a', 'Alpha', 1, 'ready'), "
              "('b', 'Beta', 2, 'ready');");
  LogCapture logs;
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "");
  auto notetaker = app.try_state<orvak::notetaker::Notetaker>();
  ASSERT_NE(notetaker, nullptr);
  // Polled because the steps return while the index may still be filling. The log record is
  // awaited separately, as it need not appear at the same moment as the ready state.
  EXPECT_TRUE(orvak::test::wait_until([&] { return notetaker->store().search_ready(); }));
  EXPECT_TRUE(orvak::test::wait_until([&] { return logs.contains("Notetaker: indexed 2 notes for search"); }));
  EXPECT_EQ(sqlite3_cli(dir, db, "SELECT COUNT(*) FROM notes_fts"), "2\n");
}

TEST(MainWindow, ShowWithoutMainWindowNamesTheLabels) {
  TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  LogCapture logs;
  // Called once with no labels and once with one that is not "main", giving one error record each:
  // `[]` first, then the quoted label.
  show_main_window(app);
  app.add_window_label("recording_overlay");
  show_main_window(app);
  auto records = logs.of("tilvo_app_lib");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Main window not found. Webview labels: []");
  EXPECT_EQ(records[1].message, "Main window not found. Webview labels: [\"recording_overlay\"]");
  EXPECT_EQ(records[1].level, orvak::log::Level::error);
}

TEST(MainWindow, ShowReportsEachFailedOperationAndGoesOn) {
  TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  app.add_window_label("main");  // known label, but the headless shell cannot operate windows
  LogCapture logs;
  show_main_window(app);
  auto records = logs.of("tilvo_app_lib");
  ASSERT_EQ(records.size(), 3u);
  // `rfind(prefix, 0) == 0` means "starts with"; the reason after the colon is left open. The
  // three records also fix the order: unminimize, show, focus.
  EXPECT_EQ(records[0].message.rfind("Failed to unminimize webview window: ", 0), 0u);
  EXPECT_EQ(records[1].message.rfind("Failed to show webview window: ", 0), 0u);
  EXPECT_EQ(records[2].message.rfind("Failed to focus webview window: ", 0), 0u);
}

TEST_F(CoreStartup, HistoryStepCreatesTheDatabaseAndServesTheDictation) {
  EXPECT_EQ(fatal_of(run_startup_steps(core_startup_steps(app, dir / "root"))), "");
  auto history = app.try_state<orvak::managers::history::HistoryManager>();
  ASSERT_NE(history, nullptr);
  // The dictation looks the history up by its interface type; both lookups must yield the same
  // object, or dictations would go to a different history than the one read elsewhere.
  EXPECT_EQ(app.try_state<orvak::actions::dictation::DictationHistory>(), history);
  EXPECT_EQ(history->recordings_dir(), dir / "data" / "recordings");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "recordings"));
  EXPECT_EQ(sqlite3_cli(dir, dir / "data" / "history.db", "PRAGMA user_version"), "5\n");
}

TEST_F(CoreStartup, AHistoryDatabaseFromANewerProgramStopsStartUp) {
  // The sqlite3 program creates a missing database file but not its folder.
  fs::create_directories(dir / "data");
  // One above the version 5 that start-up writes to a new database, so this is the smallest
  // version it has to refuse.
  sqlite3_cli(dir, dir / "data" / "history.db", "PRAGMA user_version = 6;");
  const std::string fatal = fatal_of(run_startup_steps(core_startup_steps(app, dir / "root")));
  EXPECT_EQ(fatal.rfind("Failed to initialize history manager: ", 0), 0u) << fatal;
  EXPECT_EQ(app.try_state<orvak::managers::history::HistoryManager>(), nullptr);
  // Still 6: the refused database must not be stamped down to the version this program knows.
  EXPECT_EQ(sqlite3_cli(dir, dir / "data" / "history.db", "PRAGMA user_version"), "6\n");
}
