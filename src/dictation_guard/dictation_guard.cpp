/*
 * Ends a running dictation through the coordinator and holds a meeting back until recording has
 * stopped. Both services are looked up in the application handle when needed, and a missing
 * recorder counts as not recording. Since finish_dictation_early only sends the request,
 * wait_for_dictation polls the recorder to see when it has taken effect.
 */
#include "dictation_guard/dictation_guard.h"

#include <thread>

#include "log/log.h"

namespace orvak::dictation_guard {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::dictation_guard";
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kLimit = std::chrono::seconds(10);

bool recording(shell::AppHandle& app) {
  auto recorder = app.try_state<DictationRecorder>();
  return recorder && recorder->is_recording();
}

}  // namespace

std::atomic<bool> DICTATION_FINISHED_EARLY{false};

void finish_dictation_early(shell::AppHandle& app, std::string_view reason) {
  auto recorder = app.try_state<DictationRecorder>();
  if (!recorder) return;
  auto binding = recorder->recording_binding();
  if (!binding) return;
  log::info(kTarget, "Finishing the dictation early ({}); its text is kept", reason);
  // Set before the input is sent, so that the stop it causes already finds the mark.
  DICTATION_FINISHED_EARLY.store(true);
  auto coordinator = app.try_state<DictationCoordinator>();
  if (!coordinator) {
    log::warn("tilvo_app_lib::signal_handle", "TranscriptionCoordinator not initialized");
    return;
  }
  // A toggle press on the binding that is recording ends that recording; `reason` fills the
  // shortcut field.
  coordinator->send_input({*binding, std::string(reason), true, ShortcutActivation::toggle,
                           std::chrono::milliseconds(0), true});
}

void WaitClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void wait_for_dictation(shell::AppHandle& app, const std::function<std::optional<std::string>()>& start_meeting,
                        const WaitClock& clock) {
  const auto start = clock.now();
  while (recording(app)) {
    // Checked before each sleep: if the clock advances by exactly 50 ms a turn, the wait gives up
    // after 200 sleeps.
    if (clock.now() - start >= kLimit) {
      log::warn(kTarget, "The dictation is still recording after {}", "10s");
      break;
    }
    clock.sleep(kPoll);
  }
  // Runs once on this thread, whichever way the loop ended; an error text goes no further than the
  // log.
  if (auto error = start_meeting())
    log::warn("tilvo_app_lib::notetaker", "Notetaker: start after the dictation failed: {}", *error);
}

}  // namespace orvak::dictation_guard
