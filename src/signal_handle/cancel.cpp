/*
 * Runs the registered cancel steps one after another on the calling thread, telling the
 * coordinator last, when the other steps have run.
 */
#include "signal_handle/cancel.h"

#include "log/log.h"

namespace orvak::signal_handle {
namespace {
void run(const std::function<void()>& step) {
  if (step) step();
}
}  // namespace

void cancel_current_operation(shell::AppHandle& app) {
  log::info("tilvo_app_lib::utils", "Initiating operation cancellation...");
  auto steps = app.try_state<CancelSteps>();
  CancelSteps none;
  const CancelSteps& s = steps ? *steps : none;

  run(s.release_cancel_shortcut);
  bool was_recording = s.is_recording ? s.is_recording() : false;
  run(s.cancel_recording);
  run(s.stop_stream);
  run(s.cancel_engine_request);
  run(s.tray_to_idle);
  run(s.hide_overlay);
  run(s.maybe_unload_model);
  // The flag read earlier is passed on, as the recording has been cancelled by now. A missing
  // coordinator is passed over silently; the warning is for a closed channel.
  if (s.tell_coordinator && !s.tell_coordinator(was_recording)) {
    log::warn("tilvo_app_lib::transcription_coordinator", "Transcription coordinator channel closed");
  }
  log::info("tilvo_app_lib::utils", "Operation cancellation completed - returned to idle state");
}

}  // namespace orvak::signal_handle
