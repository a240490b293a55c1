#pragma once
// Ending a running dictation early so that its text is still transcribed and delivered (the
// microphone keeps failing, a meeting wants the microphone), and letting a meeting start only
// once the dictation has stopped recording.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"
#include "shell/app_handle.h"

namespace orvak::dictation_guard {

// Set by finish_dictation_early; the start of every dictation clears it and its stop takes it.
extern std::atomic<bool> DICTATION_FINISHED_EARLY;

// What the guard sees of the dictation microphone: the recording manager registers this
// with the shell (looked up by type).
class DictationRecorder {
public:
  virtual ~DictationRecorder() = default;
  virtual bool is_recording() const = 0;
  // The binding that is recording now, none when nothing records.
  virtual std::optional<std::string> recording_binding() const = 0;
};

using settings::ShortcutActivation;

struct CoordinatorInput {
  std::string binding_id;
  std::string shortcut;
  bool pressed = false;
  ShortcutActivation activation = ShortcutActivation::toggle;
  std::chrono::milliseconds hold_threshold{0};
  bool from_signal = false;
};

// The transcription coordinator's queue as the guard uses it: registered with the shell.
class DictationCoordinator {
public:
  virtual ~DictationCoordinator() = default;
  virtual void send_input(CoordinatorInput input) = 0;
};

// Stops the recording dictation as if its shortcut were pressed again and marks it as
// finished early; does nothing while nothing records. Does not wait for the stop.
void finish_dictation_early(shell::AppHandle& app, std::string_view reason);

// The time the wait measures and sleeps on: the steady clock, unless a test gives its own.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { sleep_for(d); };

private:
  static void sleep_for(std::chrono::milliseconds d);
};

// Thread body: waits (polling every 50 ms, at most 10 s) until no dictation records, then
// starts the meeting with `start_meeting` (the notetaker's start with the request bound; it
// returns none or the error text), also when the dictation still records.
void wait_for_dictation(shell::AppHandle& app, const std::function<std::optional<std::string>()>& start_meeting,
                        const WaitClock& clock = {});

}  // namespace orvak::dictation_guard
