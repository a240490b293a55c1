#pragma once
// Abandoning whatever dictation work is under way and bringing every service back to idle.
//
// The services that take part (recording manager, transcription manager, engine supervisor,
// tray, overlay, coordinator, cancel shortcut) register their steps in one CancelSteps record
// with the shell (`app.manage(std::make_shared<CancelSteps>(...))`); a step that is not set is
// skipped, so the operation works while parts of the application are not running.

#include <functional>

#include "shell/app_handle.h"

namespace orvak::signal_handle {

struct CancelSteps {
  // Clears the cancel-shortcut-wanted flag and starts the background unregistration.
  std::function<void()> release_cancel_shortcut;
  // Reads the recording manager's is-recording flag (before the recording is cancelled).
  std::function<bool()> is_recording;
  std::function<void()> cancel_recording;
  std::function<void()> stop_stream;
  std::function<void()> cancel_engine_request;
  std::function<void()> tray_to_idle;
  std::function<void()> hide_overlay;
  std::function<void()> maybe_unload_model;  // "cancellation" is the reason
  // Sends Cancel{recording} to the coordinator; returns false when its channel is closed.
  // Not set when no coordinator is registered.
  std::function<bool(bool recording)> tell_coordinator;
};

// Synchronous; any thread may call it.
void cancel_current_operation(shell::AppHandle& app);

}  // namespace orvak::signal_handle
