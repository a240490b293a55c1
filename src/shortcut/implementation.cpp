// Starting the shortcut back end and switching between the two back ends.
#include "shortcut/implementation.h"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/backend.h"
#include "shortcut/settings_event.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {
namespace {

using settings::KeyboardImplementation;

constexpr std::string_view kCommandsTarget = "tilvo_app_lib::commands";

// Exact and case-sensitive; anything else is the global shortcuts.
KeyboardImplementation parse_implementation(const std::string& text) {
  if (text == "tilvo_keys") return KeyboardImplementation::tilvo_keys;
  if (text != "global_shortcut")
    log::warn(kLogTarget, "Invalid keyboard implementation '{}', defaulting to global_shortcut", text);
  return KeyboardImplementation::global_shortcut;
}

void store_implementation(shell::AppHandle& app, KeyboardImplementation implementation) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.keyboard_implementation = implementation; });
}

// A keyboard hook that cannot start gives way to the global shortcuts, and the setting follows.
void fall_back_to_global_shortcuts(shell::AppHandle& app) {
  store_implementation(app, KeyboardImplementation::global_shortcut);
  (void)shortcut_backend(app, KeyboardImplementation::global_shortcut)->start();  // logs its own failures
}

// Only one start at a time: the start-up step and the page may ask at the same moment.
std::mutex& start_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The old back end lets go of everything but "cancel", which it holds only during a dictation
// and which the dictation's end releases.
void release_bindings(ShortcutBackend& old, const settings::AppSettings& current) {
  for (const auto& [id, binding] : current.bindings) {
    if (id == "cancel") continue;
    if (auto r = old.unregister_binding(binding); !r)
      log::warn(kLogTarget, "Failed to unregister shortcut '{}' during switch: {}", id, r.error());
  }
}

// Checks every binding the new back end starts with against it, puts a key it cannot take
// back to its default, and registers the binding. Answers the ids that were reset.
std::vector<std::string> take_bindings(shell::AppHandle& app, ShortcutBackend& next) {
  const std::string_view name = implementation_log_text(next.implementation());
  const auto defaults = settings::get_default_settings().bindings;
  const auto current = settings::get_settings(app);
  std::vector<std::string> reset_ids;
  std::map<std::string, settings::ShortcutBinding> resets;
  for (const auto& [id, default_binding] : defaults) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    auto stored = current.bindings.find(id);
    settings::ShortcutBinding binding = stored != current.bindings.end() ? stored->second : default_binding;
    if (auto valid = next.check(binding.current_binding); !valid) {
      log::info(kLogTarget, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                binding.current_binding, name, valid.error());
      binding.current_binding = default_binding.current_binding;
      resets[id] = binding;
      reset_ids.push_back(id);
    }
    if (auto r = next.register_binding(binding); !r)
      log::error(kLogTarget, "Failed to register shortcut '{}' for {}: {}", id, name, r.error());
  }
  // Only the reset bindings are written, under the settings lock, so a change made meanwhile
  // elsewhere is kept.
  if (!resets.empty()) {
    settings::update_settings(app, [&](settings::AppSettings& s) {
      for (const auto& [id, binding] : resets) s.bindings[id] = binding;
    });
  }
  return reset_ids;
}

}  // namespace

std::string ImplementationChangeResult::to_json() const {
  nlohmann::ordered_json j;
  j["success"] = success;
  j["reset_bindings"] = reset_bindings;
  return j.dump();
}

void initialize_shortcuts(shell::AppHandle& app) {
  std::lock_guard lock(start_mutex());
  if (app.try_state<ShortcutsInitialized>()) {
    log::debug(kCommandsTarget, "Shortcuts already initialized");
    return;
  }
  const auto chosen = settings::get_settings_for_shortcuts(app).keyboard_implementation;
  if (chosen == KeyboardImplementation::tilvo_keys) {
    if (auto started = shortcut_backend(app, chosen)->start(); !started) {
      log::error(kLogTarget, "Failed to initialize tilvo-keys shortcuts: {}", started.error());
      log::warn(kLogTarget, "Falling back to the global-shortcut implementation and saving it to the settings");
      fall_back_to_global_shortcuts(app);
    }
  } else {
    (void)shortcut_backend(app, chosen)->start();  // single bindings that fail are logged by the start
  }
  app.manage_once(std::make_shared<ShortcutsInitialized>());
  log::info(kCommandsTarget, "Shortcuts initialized successfully");
}

orvak::Result<ImplementationChangeResult> change_keyboard_implementation_setting(shell::AppHandle& app,
                                                                          const std::string& implementation) {
  const KeyboardImplementation wanted = parse_implementation(implementation);
  const auto current = settings::get_settings(app);
  const KeyboardImplementation old = current.keyboard_implementation;
  if (wanted == old) return ImplementationChangeResult{true, {}};

  log::info(kLogTarget, "Switching keyboard implementation from {} to {}", implementation_log_text(old),
            implementation_log_text(wanted));
  auto previous = shortcut_backend(app, old);
  auto next = shortcut_backend(app, wanted);
  // The global shortcuts need their service before they can check or hold a key; when it
  // cannot start, the old back end keeps its bindings and the setting stays.
  if (wanted == KeyboardImplementation::global_shortcut) {
    if (auto prepared = next->prepare(); !prepared)
      return fail(fmt::format("Failed to start the global-shortcut service: {}. The keyboard implementation was not "
                              "changed.",
                              prepared.error()));
  }
  release_bindings(*previous, current);
  store_implementation(app, wanted);

  if (wanted == KeyboardImplementation::tilvo_keys && !next->running()) {
    // Its start registers every binding itself.
    if (auto started = next->start(); !started) {
      log::error(kLogTarget, "Failed to initialize TilvoKeys: {}", started.error());
      fall_back_to_global_shortcuts(app);
      return fail(fmt::format("Failed to initialize TilvoKeys: {}. Reverted to the global-shortcut implementation.",
                              started.error()));
    }
    return ImplementationChangeResult{true, {}};
  }

  ImplementationChangeResult result{true, take_bindings(app, *next)};
  auto payload = settings_changed_payload("keyboard_implementation", implementation);
  payload["reset_bindings"] = result.reset_bindings;
  emit_settings_changed(app, payload);
  log::info(kLogTarget, "Keyboard implementation switched to {}", implementation_log_text(wanted));
  return result;
}

orvak::Status<> change_show_whats_new_on_update_setting(shell::AppHandle& app, bool enabled) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.show_whats_new_on_update = enabled; });
  emit_settings_changed(app, "show_whats_new_on_update", enabled);
  return done;
}

}  // namespace orvak::shortcut
