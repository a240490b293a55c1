/*
 * Checks how a second launch's arguments become an action in the running app, and how toggling,
 * cancelling, quitting and update checks behave. The app finds its handlers among objects passed
 * to manage, so the toggle, cancel and quit tests first act with nothing registered and look for
 * log lines, then register callbacks that record or count, and act again. That order matters,
 * because a registered handler stays for the rest of the test. The update checks use a temporary
 * folder, since they depend on stored settings.
 */
#include "signal_handle/signal_handle.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log/log.h"
#include "shell/headless_app.h"
#include "signal_handle/cancel.h"
#include "settings/settings.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak::signal_handle;
using Action = SecondInstanceAction;

namespace {

class Records : public ::testing::Test {
protected:
  // Needs an exact match of target, one space and message; the level is not compared. It searches
  // everything captured so far, so a line logged earlier in the same test also counts.
  bool logged(const std::string& line) {
    for (const auto& r : capture.records())
      if (r.target + " " + r.message == line) return true;
    return false;
  }
  // Declared before the app, so it is built first and outlives it.
  orvak::test::LogCapture capture;
  orvak::shell::HeadlessApp app{"/nonexistent"};
};

// The order of the arguments does not matter: a toggle wins over cancel, and cancel over quit, so
// "--quit --cancel" gives cancel. A flag must be the whole argument in exact case; "--cancel=1" or
// " --cancel" just shows the window.
TEST(SecondInstanceAction, FixedPriorityOnWholeArguments) {
  const std::vector<std::pair<std::vector<std::string>, Action>> cases = {
      {{}, Action::show_main_window},
      {{"orvak"}, Action::show_main_window},
      {{"orvak", "--start-hidden"}, Action::show_main_window},
      {{"orvak", "--toggle-transcription"}, Action::toggle_transcription},
      {{"orvak", "--cancel", "--toggle-transcription"}, Action::toggle_transcription},
      {{"orvak", "--cancel", "--toggle-post-process"}, Action::toggle_post_process},
      {{"orvak", "--cancel"}, Action::cancel},
      {{"orvak", "--quit"}, Action::quit},
      {{"orvak", "--quit", "--cancel"}, Action::cancel},
      {{"orvak", "--quit=1"}, Action::show_main_window},
      {{"orvak", "--Cancel"}, Action::show_main_window},
      {{"orvak", "--cancel=1"}, Action::show_main_window},
      {{"orvak", "--toggle"}, Action::show_main_window},
      {{"orvak", " --cancel"}, Action::show_main_window},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(second_instance_action(args), expected);
}

TEST_F(Records, ToggleReachesTheCoordinatorOrWarns) {
  handle_second_instance(app, {"orvak", "--toggle-transcription"}, "/");
  EXPECT_TRUE(logged("tilvo_app_lib::signal_handle TranscriptionCoordinator not initialized"));

  // The callback holds a reference to this local, while the app lives on after the test body, so
  // nothing may send input once the body has ended.
  std::vector<std::string> sent;
  app.manage(std::make_shared<TranscriptionInput>(TranscriptionInput{
      [&](std::string_view binding, std::string_view source) { sent.push_back(std::string(binding) + "/" + std::string(source)); }}));
  handle_second_instance(app, {"orvak", "--toggle-post-process"}, "/");
  handle_second_instance(app, {"orvak", "--toggle-transcription"}, "/");
  EXPECT_EQ(sent, (std::vector<std::string>{"transcribe_with_post_process/CLI", "transcribe/CLI"}));

  finish_recording(app);  // no recording manager: nothing
  // finish_recording asks this object for the active binding and sends it through the input
  // registered above, with "overlay" as the source.
  app.manage(std::make_shared<ActiveRecording>(ActiveRecording{[] { return std::optional<std::string>("hold"); }}));
  finish_recording(app);
  EXPECT_EQ(sent.back(), "hold/overlay");
}

TEST_F(Records, CancelRunsEveryStepInOrder) {
  handle_second_instance(app, {"orvak", "--cancel"}, "/");  // nothing registered: both lines only
  EXPECT_TRUE(logged("tilvo_app_lib::utils Initiating operation cancellation..."));
  EXPECT_TRUE(logged("tilvo_app_lib::utils Operation cancellation completed - returned to idle state"));

  std::vector<std::string> order;
  // The name is captured by value because the parameter is gone once the callback is returned; the
  // list is captured by reference so that all steps append to one.
  auto step = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
  CancelSteps s;
  s.release_cancel_shortcut = step("shortcut");
  // Asked before the recording is cancelled, so the answer tells the state before the cancel. It
  // reaches tell_coordinator as its argument, hence "coordinator(true)" at the end.
  s.is_recording = [&] { order.push_back("is_recording"); return true; };
  s.cancel_recording = step("recording");
  s.stop_stream = step("stream");
  s.cancel_engine_request = step("engine");
  s.tray_to_idle = step("tray");
  s.hide_overlay = step("overlay");
  s.maybe_unload_model = step("unload");
  // Returning false stands for a coordinator that did not take the message, which leads to the
  // "channel closed" line checked below.
  s.tell_coordinator = [&](bool recording) {
    order.push_back(recording ? "coordinator(true)" : "coordinator(false)");
    return false;
  };
  // The app gets a copy, so later changes to s would not reach it.
  app.manage(std::make_shared<CancelSteps>(s));
  cancel_operation(app);
  EXPECT_EQ(order, (std::vector<std::string>{"shortcut", "is_recording", "recording", "stream", "engine", "tray",
                                             "overlay", "unload", "coordinator(true)"}));
  EXPECT_TRUE(logged("tilvo_app_lib::transcription_coordinator Transcription coordinator channel closed"));
}

TEST_F(Records, NoActionFlagShowsTheMainWindow) {
  // Counts both launches: one with a flag that is no action, one with no arguments at all, not
  // even a program name.
  int shown = 0;
  app.manage(std::make_shared<MainWindow>(MainWindow{[&] { ++shown; }}));
  handle_second_instance(app, {"orvak", "--start-hidden"}, "/");
  handle_second_instance(app, {}, "/");
  EXPECT_EQ(shown, 2);
}

TEST_F(Records, QuitReachesTheShellsQuitOrWarns) {
  handle_second_instance(app, {"orvak", "--quit"}, "/");
  EXPECT_TRUE(logged("tilvo_app_lib::signal_handle Quit requested, but no desktop shell is running"));
  int quits = 0;
  app.manage(std::make_shared<QuitApplication>(QuitApplication{[&] { ++quits; }}));
  handle_second_instance(app, {"orvak", "--quit"}, "/");
  // The direct call and the --quit launch reach the same callback, which makes two; the request
  // made before registration is not replayed.
  quit_application(app);
  EXPECT_EQ(quits, 2);
}

TEST(UpdateCheck, OnlyWhenTheSettingAllowsIt) {
  // Declared before the app so that the folder is still there while the app is being destroyed.
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app{dir.path()};
  trigger_update_check(app);  // default settings; TILVO_DISABLE_UPDATER is not set for this test
  ASSERT_EQ(app.events_named("check-for-updates").size(), 1u);
  EXPECT_EQ(app.events_named("check-for-updates")[0].payload_json, "null");
  // Reads, changes one flag and writes back, so the other settings stay as they were.
  auto s = orvak::settings::get_settings(app);
  s.update_checks_enabled = false;
  orvak::settings::write_settings(app, s);
  // Drops the event from the first check, which would otherwise fail the final expectation.
  app.clear_events();
  trigger_update_check(app);
  EXPECT_TRUE(app.events_named("check-for-updates").empty());
}

// The lock is read once per process: this case runs in a fresh one.
TEST(UpdateCheck, LockedOffByTheEnvironment) {
  // The variable is set before the first check, since a value already read would stay in force.
  // Default settings allow the check, as the test above shows, so the missing event is due to the
  // variable.
  ORVAK_IN_FRESH_PROCESS({
    ::setenv("TILVO_DISABLE_UPDATER", "yes", 1);
    orvak::test::TempDir dir;
    orvak::shell::HeadlessApp app{dir.path()};
    trigger_update_check(app);
    EXPECT_TRUE(app.events_named("check-for-updates").empty());
  });
}

}  // namespace
