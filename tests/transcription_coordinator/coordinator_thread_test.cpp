// The coordinator on its own thread: messages through the channel, the held release firing on
// its deadline without another message, the wiring to the actions table, and a closed channel.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "shell/headless_app.h"
#include "signal_handle/signal_handle.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "transcription_coordinator/coordinator.h"

namespace orvak::transcription_coordinator {
namespace {

using namespace std::chrono_literals;

// The coordinator's thread appends while the test thread polls, so both sides take the mutex. get
// returns a copy, which the caller can compare without holding the lock. The tests share it
// through a shared_ptr so the callbacks keep it alive for as long as they exist.
struct Calls {
  std::mutex mu;
  std::vector<std::string> list;
  void add(std::string s) {
    std::lock_guard lock(mu);
    list.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return list;
  }
};

// Nothing is sent after the release, so the second call can only come from the thread waking at
// the deadline by itself.
TEST(CoordinatorThread, PushToTalkReleaseStopsWithoutFurtherMessages) {
  auto calls = std::make_shared<Calls>();
  auto coordinator = TranscriptionCoordinator::spawn(ActionRunner{
      [calls](const std::string& b, const std::string&) {
        calls->add("start " + b);
        return true;
      },
      [calls](const std::string& b, const std::string&) { calls->add("stop " + b); }});
  coordinator->send_input("transcribe", "ctrl+space", true, ShortcutActivation::push_to_talk, 0ns, false);
  coordinator->send_input("transcribe", "ctrl+space", false, ShortcutActivation::push_to_talk, 0ns, false);
  ASSERT_TRUE(test::wait_until([&] { return calls->get().size() == 2; }));
  EXPECT_EQ(calls->get(), (std::vector<std::string>{"start transcribe", "stop transcribe"}));
  // Processing has to end first: a toggle arriving while the pipeline is busy would be remembered,
  // not started at once. The third call shows that the thread still serves messages after a timed
  // wake-up.
  coordinator->send_processing_finished();
  coordinator->send_input("transcribe", "CLI", true, ShortcutActivation::toggle, 0ns, true);
  ASSERT_TRUE(test::wait_until([&] { return calls->get().size() == 3; }));
  coordinator->close();
}

// An exception from an action ends the thread but not the process: its text is logged, and later
// sends report failure to the caller.
TEST(CoordinatorThread, ThreadEndsOnFailureAndLaterSendsWarn) {
  test::LogCapture logs;
  auto coordinator = TranscriptionCoordinator::spawn(ActionRunner{
      [](const std::string&, const std::string&) -> bool { throw std::runtime_error("boom"); },
      [](const std::string&, const std::string&) {}});
  coordinator->send_input("transcribe", "CLI", true, ShortcutActivation::toggle, 0ns, true);
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("Transcription coordinator panicked: boom"); }));
  // The receiver goes with the thread; wait until a send notices.
  ASSERT_TRUE(test::wait_until([&] {
    // A send can still succeed for a moment after the failure is logged, so it is repeated until
    // it returns false.
    return !coordinator->send_cancel(false);
  }));
  EXPECT_TRUE(logs.contains("Transcription coordinator channel closed"));
}

TEST(CoordinatorThread, ActionsTableRunnerAndSecondInstanceToggle) {
  test::LogCapture logs;
  test::TempDir dir;
  auto app = std::make_shared<shell::HeadlessApp>(dir.path());
  // Written by the callbacks on the coordinator's thread and captured by reference, so it must
  // outlive every start and stop.
  std::atomic<bool> recording{false};
  auto pipeline = std::make_shared<actions::DictationPipeline>();
  auto calls = std::make_shared<Calls>();
  pipeline->start = [&, calls](shell::AppHandle&, const std::string& b, const std::string& s, bool pp) {
    calls->add("start " + b + " " + s + (pp ? " pp" : ""));
    recording = true;
  };
  pipeline->stop = [&, calls](shell::AppHandle&, const std::string& b, const std::string& s, bool pp) {
    calls->add("stop " + b + " " + s + (pp ? " pp" : ""));
    recording = false;
  };
  app->manage(pipeline);
  // The pipeline's start returns nothing, so whether recording began is told through this
  // predicate. The start callback therefore sets the flag before it returns.
  auto coordinator = install_coordinator(app, [&] { return recording.load(); });
  ASSERT_EQ(app->try_state<TranscriptionCoordinator>(), coordinator);

  // The sender is given only the app and reaches the coordinator through its managed state. Two
  // sends back to back become a start and a stop, because signals are not debounced.
  signal_handle::send_transcription_input(*app, "transcribe_with_post_process", "CLI");
  signal_handle::send_transcription_input(*app, "transcribe_with_post_process", "CLI");
  ASSERT_TRUE(test::wait_until([&] { return calls->get().size() == 2; }));
  EXPECT_EQ(calls->get(), (std::vector<std::string>{"start transcribe_with_post_process CLI pp",
                                                     "stop transcribe_with_post_process CLI pp"}));

  // Back to idle first, so that the unknown binding is looked up at once instead of waiting as a
  // remembered press. It produces no call, which is why the log is polled.
  coordinator->send_processing_finished();
  coordinator->send_input("no_such_binding", "k", true, ShortcutActivation::toggle, 0ns, true);
  ASSERT_TRUE(test::wait_until([&] { return logs.contains("No action in ACTION_MAP for 'no_such_binding'"); }));
  coordinator->close();
}

}  // namespace
}  // namespace orvak::transcription_coordinator
