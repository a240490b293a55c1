#pragma once
// The "settings-changed" event that setting commands send to every window: {setting, value},
// plus whatever a command adds after them. For the module's sources only (it pulls in
// nlohmann json).

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/app_handle.h"

namespace orvak::shortcut {

inline nlohmann::ordered_json settings_changed_payload(std::string_view setting, nlohmann::ordered_json value) {
  nlohmann::ordered_json payload;
  payload["setting"] = setting;
  payload["value"] = std::move(value);
  return payload;
}

// The shell never fails a send to every window, and a listener that is gone changes nothing
// for the sender.
inline void emit_settings_changed(shell::AppHandle& app, const nlohmann::ordered_json& payload) {
  app.emit("settings-changed", payload.dump());
}

template <class Value>
void emit_settings_changed(shell::AppHandle& app, std::string_view setting, const Value& value) {
  emit_settings_changed(app, settings_changed_payload(setting, value));
}

}  // namespace orvak::shortcut
