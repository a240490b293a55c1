/*
 * Sends the press or release of a bound shortcut to the code that acts on it. The two
 * transcription ids go to the coordinator, which gets both edges with the activation mode and hold
 * threshold. Other ids are looked up as actions, where a press starts and a release stops, except
 * that cancel reacts to presses alone. Settings are read anew on each event.
 */
#include "actions/actions.h"
#include "dictation_guard/dictation_guard.h"
#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/shortcut.h"
#include "transcription_coordinator/coordinator.h"

namespace orvak::shortcut {

void handle_shortcut_event(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut,
                           bool pressed) {
  const auto settings = settings::get_settings(app);
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    auto coordinator = app.try_state<transcription_coordinator::TranscriptionCoordinator>();
    if (!coordinator) {
      log::warn(kHandlerLogTarget, "TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, shortcut, pressed, settings.shortcut_activation,
                            transcription_coordinator::hold_threshold_from_ms(settings.hold_threshold_ms), false);
    return;
  }
  auto action = actions::find_action(binding_id);
  if (!action) {
    log::warn(kHandlerLogTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
              binding_id, shortcut, pressed ? "true" : "false");
    return;
  }
  if (binding_id == "cancel") {
    // The recording manager's is-recording flag; absent before core start-up counts as idle.
    auto recording = app.try_state<dictation_guard::DictationRecorder>();
    // A release of cancel ends here too, so its action is never stopped from this function, and a
    // press while idle does nothing.
    if (pressed && recording && recording->is_recording()) action->start(app, binding_id, shortcut);
    return;
  }
  if (pressed) {
    action->start(app, binding_id, shortcut);
  } else {
    action->stop(app, binding_id, shortcut);
  }
}

}  // namespace orvak::shortcut
