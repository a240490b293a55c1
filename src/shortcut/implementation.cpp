// Starting the shortcut back end and switching between the two back ends.
#include <atomic>
#include <fmt/format.h>

#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/backend.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {
namespace {

using settings::KeyboardImplementation;

std::atomic<bool> shortcuts_initialized{false};

// A keyboard hook that cannot start gives way to the global shortcuts, and the setting follows.
void fall_back_to_global_shortcuts(shell::AppHandle& app, const std::string& error) {
  log::error(kLogTarget, "Failed to initialize tilvo-keys shortcuts: {}", error);
  settings::update_settings(
      app, [](settings::AppSettings& s) { s.keyboard_implementation = KeyboardImplementation::global_shortcut; });
  (void)shortcut_backend(app, KeyboardImplementation::global_shortcut)->start();  // logs its own failure
}

}  // namespace

void initialize_shortcuts(shell::AppHandle& app) {
  if (shortcuts_initialized.exchange(true)) return;
  auto chosen = shortcut_backend(app, settings::get_settings(app).keyboard_implementation);
  auto started = chosen->start();
  if (!started && chosen->implementation() == KeyboardImplementation::tilvo_keys)
    fall_back_to_global_shortcuts(app, started.error());
}

ImplementationChangeResult change_keyboard_implementation_setting(shell::AppHandle& app,
                                                                  KeyboardImplementation implementation) {
  const auto current = settings::get_settings(app);
  const KeyboardImplementation old = current.keyboard_implementation;
  log::info(kLogTarget, "Switching keyboard implementation from {} to {}", implementation_log_text(old),
            implementation_log_text(implementation));
  auto previous = shortcut_backend(app, old);
  auto next = shortcut_backend(app, implementation);
  // A back end that cannot run could hold no binding: keep the old one.
  if (!next->prepare()) return ImplementationChangeResult{false, {}};

  ImplementationChangeResult result{true, {}};
  std::map<std::string, settings::ShortcutBinding> resets;
  for (const auto& [id, binding] : current.bindings) {
    if (next->check(binding.current_binding)) continue;
    settings::ShortcutBinding reset = binding;
    reset.current_binding = binding.default_binding;
    resets[id] = reset;
    result.reset_bindings.push_back(id);
  }
  // A back end that was never started holds nothing to let go of.
  if (previous->running()) {
    for (const auto& [id, binding] : current.bindings) {
      if (id == "cancel") continue;
      if (auto r = previous->unregister_binding(binding); !r)
        log::debug(kLogTarget, "Could not unregister '{}' from {}: {}", id, implementation_log_text(old), r.error());
    }
  }
  settings::update_settings(app, [&](settings::AppSettings& s) {
    for (const auto& [id, binding] : resets) s.bindings[id] = binding;
    s.keyboard_implementation = implementation;
  });

  if (!next->running()) {
    // Its start registers the start-up bindings.
    if (auto started = next->start(); !started) {
      fall_back_to_global_shortcuts(app, started.error());
      return ImplementationChangeResult{false, result.reset_bindings};
    }
  } else {
    const auto now = settings::get_settings(app);
    for (const auto& [id, binding] : get_bindings(app)) {
      if (id == "cancel") continue;
      if (id == "transcribe_with_post_process" && !now.post_process_enabled) continue;
      if (auto r = next->register_binding(binding); !r)
        log::error(kLogTarget, "Failed to register shortcut '{}' for {}: {}", id, implementation_log_text(implementation),
                   r.error());
    }
  }
  log::info(kLogTarget, "Keyboard implementation switched to {}", implementation_log_text(implementation));
  return result;
}

}  // namespace orvak::shortcut
