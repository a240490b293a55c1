// The general commands called as the command table calls them, on a headless application with
// real settings and log folders, the test X server and X servers of the test's own.
#include "commands/general/general.h"

#include "clipboard/core/input_simulator.h"
#include "log/outputs.h"
#include "settings/settings.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/implementation.h"
#include "shortcut/tilvo_keys_backend.h"
#include "tests/commands_general/fixture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/private_x_server.h"

namespace orvak::commands::general::test {
namespace {

using settings::KeyboardImplementation;
using settings::LogLevel;

// Takes a service out of the application and ends it outside the application's lock.
template <class T>
void stop_service(shell::AppHandle& app) {
  // The local handle keeps the service alive while its slot is set to null, so the destructor
  // cannot run inside manage(); reset() then lets go of it. A service that was never managed gives
  // a null handle, and reset() does nothing.
  auto service = app.try_state<T>();
  app.manage<T>(nullptr);
  service.reset();
}

// set_log_level writes a process-wide atomic, so a level set by one test would otherwise stay in
// force for the next. The fixture puts the old value back whether the test passed or failed.
class GeneralCommands : public GeneralFixture {
protected:
  void TearDown() override { log::LOG_LEVEL.store(level_before); }
  // Read while the fixture is constructed, thus before the test body can change the level.
  std::uint8_t level_before = log::LOG_LEVEL.load();
};

TEST_F(GeneralCommands, FolderPathsAreAnsweredAsText) {
  EXPECT_EQ(get_app_dir_path(app).value(), app.app_data_dir().string());
  EXPECT_EQ(get_log_dir_path(app).value(), log_folder().string());

  // A folder name that is not UTF-8 travels with U+FFFD in place of the bad byte.
  shell::HeadlessApp odd(dir / "caf\xE9");
  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it. That one byte
  // becomes the three bytes EF BF BD, while "caf" and the folders before it stay as they were.
  EXPECT_EQ(get_app_dir_path(odd).value(), dir.path().string() + "/caf\xEF\xBF\xBD");

  // An empty data folder makes the path lookup itself fail. The two open commands must pass on
  // that same text, which shows that they look up the path first and add no prefix of their own to
  // its error.
  shell::HeadlessApp nowhere{fs::path()};
  auto no_data = get_app_dir_path(nowhere);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().rfind("Failed to get app data directory: ", 0), 0u) << no_data.error();
  EXPECT_EQ(open_app_data_dir(nowhere).error(), no_data.error());
  EXPECT_EQ(open_recordings_folder(nowhere).error(), no_data.error());

  // Both variables have to go: without XDG_STATE_HOME alone, the XDG rules still give a state
  // folder below HOME. The data folder was handed to the application directly, so only the log
  // folder is affected.
  orvak::test::ScopedEnv homeless(orvak::test::EnvOverrides{{"XDG_STATE_HOME", std::nullopt}, {"HOME", std::nullopt}});
  auto no_logs = get_log_dir_path(app);
  ASSERT_FALSE(no_logs);
  EXPECT_EQ(no_logs.error().rfind("Failed to get log directory: ", 0), 0u) << no_logs.error();
  EXPECT_EQ(open_log_dir(app).error(), no_logs.error());
}

TEST_F(GeneralCommands, SetLogLevelMovesTheFileLevelAndStoresTheSetting) {
  struct Case {
    LogLevel level;
    std::uint8_t file_level;
    const char* stored;
  };
  // The levels are deliberately out of order: the file level goes 5, 3, 2, 4, 1, both down and up,
  // and no step repeats the one before it. A command that could only lower the level would fail at
  // debug.
  const Case cases[] = {
      {LogLevel::trace, 5, "trace"}, {LogLevel::info, 3, "info"}, {LogLevel::warn, 2, "warn"},
      {LogLevel::debug, 4, "debug"}, {LogLevel::error, 1, "error"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_log_level(app, c.level));
    EXPECT_EQ(log::LOG_LEVEL.load(), c.file_level) << c.stored;
    EXPECT_EQ(settings::get_settings(app).log_level, c.level) << c.stored;
    // stored_file() writes pending changes before it parses the file, so this checks the text on
    // disk, where the line above checks the value in use.
    EXPECT_EQ(stored_file()["log_level"], c.stored);
  }
}

TEST_F(GeneralCommands, SettingsAreReadFreshAndTheDefaultsIgnoreTheStore) {
  // Written before the test asks for any setting. Both values differ from the defaults checked
  // below ("auto" and true), so they can have come only from this file.
  orvak::test::write_file(app.app_data_dir() / "settings_store.json",
                          R"({"settings": {"selected_language": "de", "show_whats_new_on_update": false}})");
  auto stored = get_app_settings(app);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->selected_language, "de");
  EXPECT_FALSE(stored->show_whats_new_on_update);
  EXPECT_EQ(stored->bindings, settings::default_bindings());  // missing fields come from the defaults

  // The second call has to return "fr" after the first returned "de"; an answer kept from the
  // first call would fail here.
  settings::update_settings(app, [](settings::AppSettings& s) { s.selected_language = "fr"; });
  EXPECT_EQ(get_app_settings(app)->selected_language, "fr");

  // By now the store holds "fr" and false, so "auto" and true show that the stored values play no
  // part in this answer.
  auto defaults = get_default_settings();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->selected_language, "auto");
  EXPECT_TRUE(defaults->show_whats_new_on_update);
  EXPECT_EQ(*defaults, settings::get_default_settings());
}

// These commands take no application, so the test needs no fixture and no folders.
TEST(GeneralFacts, FixedAnswersOfThisPlatform) {
  EXPECT_EQ(is_laptop().value(), false);
  EXPECT_FALSE(check_apple_intelligence_available());
  // Nothing in this program decided portable mode, and asking does not decide it.
  EXPECT_FALSE(is_portable());
  EXPECT_FALSE(is_portable());
}

// Each block runs in a process of its own because the first answer is final: in a shared process
// the "yes" of the first block would also answer for the "off" of the second.
TEST(GeneralFacts, TheUpdateLockIsReadOnceFromTheEnvironment) {
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::ScopedEnv locked(orvak::test::EnvOverrides{{"TILVO_DISABLE_UPDATER", "yes"}});
    EXPECT_TRUE(is_update_checks_locked());
    orvak::test::ScopedEnv unlocked(orvak::test::EnvOverrides{{"TILVO_DISABLE_UPDATER", "0"}});
    EXPECT_TRUE(is_update_checks_locked());  // kept for the life of the process
  });
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::ScopedEnv unlocked(orvak::test::EnvOverrides{{"TILVO_DISABLE_UPDATER", "off"}});
    EXPECT_FALSE(is_update_checks_locked());
  });
}

TEST_F(GeneralCommands, InputSimulatorIsCreatedOnceAndAFailedOpenRegistersNothing) {
  using clipboard::core::InputSimulatorState;
  {
    // The X server option -tst switches the XTest extension off. The display can still be opened,
    // so this attempt gets past the connection and fails at the extension check.
    orvak::test::PrivateXServer without_xtest(dir.path(), {"-tst"});
    ASSERT_TRUE(without_xtest.start());
    orvak::test::ScopedEnv display(orvak::test::EnvOverrides{{"DISPLAY", without_xtest.name()}});
    auto refused = initialize_input_simulator(app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to initialize the input simulator: The X server has no XTest extension");
    // A state left behind by a failed attempt would make the next call answer "already
    // initialized" without a working simulator.
    EXPECT_FALSE(app.try_state<InputSimulatorState>());

    // The display name stays in DISPLAY but nobody answers it any more, which gives the second
    // kind of failure: the connection itself.
    without_xtest.stop();
    auto unreachable = initialize_input_simulator(app);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), "Failed to initialize the input simulator: Cannot open X display " +
                                       without_xtest.name());
    EXPECT_FALSE(app.try_state<InputSimulatorState>());
  }
  // Neither refusal may have logged success; the count of 1 further down then belongs to the real
  // creation alone.
  EXPECT_FALSE(logs.contains("initialized successfully"));

  ASSERT_TRUE(initialize_input_simulator(app));  // the test X server has XTest
  auto first = app.try_state<InputSimulatorState>();
  ASSERT_TRUE(first);
  EXPECT_EQ(logs.count("Input simulator initialized successfully after permission grant"), 1);
  // The repeated call succeeds without creating anything. As `first` still holds the object, a new
  // simulator could not sit at the same address, so equal handles mean the same simulator.
  ASSERT_TRUE(initialize_input_simulator(app));
  EXPECT_EQ(app.try_state<InputSimulatorState>(), first);
  EXPECT_EQ(logs.count("Input simulator already initialized"), 1);
  EXPECT_EQ(logs.count("Input simulator initialized successfully after permission grant"), 1);
}

// TearDown runs while all fixture members still exist. They are destroyed in reverse order, `logs`
// before `app`, so leaving the back ends to the application's destructor would let their threads
// outlive the log capture.
class GeneralShortcuts : public GeneralFixture {
protected:
  void TearDown() override {
    // The back ends' threads call into the application: stop them while it is whole.
    stop_service<shortcut::tilvo_keys::TilvoKeysState>(app);
    // A test need not have started both back ends; for the one it lacks, stop_service works on a
    // null handle.
    stop_service<shortcut::GlobalShortcutService>(app);
  }
};

TEST_F(GeneralShortcuts, InitializeShortcutsTwiceStartsTheBackEndOnce) {
  // The counts below concern the tilvo-keys back end, so the test first makes sure that the
  // default settings select it.
  ASSERT_EQ(settings::get_settings(app).keyboard_implementation, KeyboardImplementation::tilvo_keys);
  ASSERT_TRUE(initialize_shortcuts(app));
  auto hook = app.try_state<shortcut::tilvo_keys::TilvoKeysState>();
  ASSERT_TRUE(hook);
  EXPECT_TRUE(app.try_state<shortcut::ShortcutsInitialized>());
  EXPECT_EQ(logs.count("Shortcuts initialized successfully"), 1);

  ASSERT_TRUE(initialize_shortcuts(app));
  // The same handle as before: the second call neither replaced nor restarted the hook. The counts
  // below say the same of the log, with one start for two calls.
  EXPECT_EQ(app.try_state<shortcut::tilvo_keys::TilvoKeysState>(), hook);
  EXPECT_EQ(logs.count("Shortcuts already initialized"), 1);
  EXPECT_EQ(logs.count("Shortcuts initialized successfully"), 1);
  EXPECT_EQ(logs.count("tilvo-keys shortcuts initialized"), 1);
  // The back end that was not selected must not have been created on the way.
  EXPECT_FALSE(app.try_state<shortcut::GlobalShortcutService>());
}

TEST_F(GeneralShortcuts, AHookThatCannotStartLeavesTheGlobalShortcutsStoredAndRegistered) {
  // Created before DISPLAY is redirected, so the service itself starts on the normal test display
  // and only the hook meets the dead one.
  auto service = shortcut::GlobalShortcutService::create(app);
  ASSERT_TRUE(service) << service.error();
  app.manage(*service);
  {
    // The hook opens a display of its own when it starts; this one answers nobody.
    orvak::test::PrivateXServer gone(dir.path());
    // start() is never called on this server, so its name is a display with no one behind it.
    orvak::test::ScopedEnv display(orvak::test::EnvOverrides{{"DISPLAY", gone.name()}});
    // The command still answers success, because falling back counts as initialized.
    ASSERT_TRUE(initialize_shortcuts(app));
  }
  EXPECT_FALSE(app.try_state<shortcut::tilvo_keys::TilvoKeysState>());
  EXPECT_TRUE(app.try_state<shortcut::ShortcutsInitialized>());
  // The fallback is checked in memory and then on disk, so that the next start would begin with
  // the implementation that worked.
  EXPECT_EQ(settings::get_settings(app).keyboard_implementation, KeyboardImplementation::global_shortcut);
  EXPECT_EQ(stored_file()["keyboard_implementation"], "global_shortcut");
  // The service parses the text into the form is_registered() takes. Finding it registered shows
  // that the fallback took over the bindings as well as changing the setting.
  auto transcribe = (*service)->parse("ctrl+space");
  ASSERT_TRUE(transcribe);
  EXPECT_TRUE((*service)->is_registered(*transcribe));
  EXPECT_TRUE(logs.contains("Failed to initialize tilvo-keys shortcuts: Failed to create HotkeyManager: "));
  EXPECT_TRUE(logs.contains("Falling back to the global-shortcut implementation and saving it to the settings"));
  EXPECT_EQ(logs.count("Shortcuts initialized successfully"), 1);
}

}  // namespace
}  // namespace orvak::commands::general::test
