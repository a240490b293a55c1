#include "logging/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {

void handle_shortcut_event(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut,
                           bool pressed) {
  const auto settings = settings::get_settings(app);
  if (binding_id == "transcribe" || binding_id == "transcribe_with_post_process") {
    auto coordinator = app.try_state<TranscriptionCoordinatorInput>();
    if (!coordinator) {
      log::warn(kHandlerLogTarget, "TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(CoordinatorInput{binding_id, shortcut, pressed, settings.shortcut_activation,
                                             std::chrono::milliseconds(settings.hold_threshold_ms), false});
    return;
  }
  std::shared_ptr<ShortcutAction> action;
  if (auto map = app.try_state<ShortcutActionMap>()) {
    if (auto it = map->actions.find(binding_id); it != map->actions.end()) action = it->second;
  }
  if (!action) {
    log::warn(kHandlerLogTarget, "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
              binding_id, shortcut, pressed ? "true" : "false");
    return;
  }
  if (binding_id == "cancel") {
    auto recording = app.try_state<RecordingFlag>();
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
