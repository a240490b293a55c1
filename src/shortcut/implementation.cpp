// Starting the shortcut back end and switching between the two back ends.
#include <atomic>
#include <fmt/format.h>

#include "logging/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"

namespace orvak::shortcut {
namespace {

using settings::KeyboardImplementation;

std::atomic<bool> shortcuts_initialized{false};

// The global shortcuts need the shell's grab service; this shell creates it on first use.
bool ensure_global_service(shell::AppHandle& app) {
  if (app.try_state<GlobalShortcutService>()) return true;
  auto service = GlobalShortcutService::create(app);
  if (!service) {
    log::error(kLogTarget, "Failed to start the global-shortcut service: {}", service.error());
    return false;
  }
  app.manage_once<GlobalShortcutService>(*service);
  return true;
}

void start_global_shortcuts(shell::AppHandle& app) {
  if (ensure_global_service(app)) global_shortcut_impl::init_shortcuts(app);
}

void store_implementation(shell::AppHandle& app, KeyboardImplementation implementation) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.keyboard_implementation = implementation; });
}

Status unregister_from(shell::AppHandle& app, KeyboardImplementation implementation,
                       const settings::ShortcutBinding& binding) {
  if (implementation == KeyboardImplementation::global_shortcut) {
    if (!app.try_state<GlobalShortcutService>()) return done;  // never started: nothing is held
    return unregister_global_shortcut(app, binding);
  }
  if (!app.try_state<tilvo_keys::TilvoKeysState>()) return done;
  return tilvo_keys::unregister_binding(app, binding);
}

Status register_with(shell::AppHandle& app, KeyboardImplementation implementation,
                     const settings::ShortcutBinding& binding) {
  if (implementation == KeyboardImplementation::global_shortcut) return register_global_shortcut(app, binding);
  return register_with_tilvo_keys(app, binding);
}

}  // namespace

void initialize_shortcuts(shell::AppHandle& app) {
  if (shortcuts_initialized.exchange(true)) return;
  if (settings::get_settings(app).keyboard_implementation == KeyboardImplementation::global_shortcut) {
    start_global_shortcuts(app);
    return;
  }
  if (auto started = tilvo_keys::init_shortcuts(app); !started) {
    log::error(kLogTarget, "Failed to initialize tilvo-keys shortcuts: {}", started.error());
    store_implementation(app, KeyboardImplementation::global_shortcut);
    start_global_shortcuts(app);
  }
}

ImplementationChangeResult change_keyboard_implementation_setting(shell::AppHandle& app,
                                                                  KeyboardImplementation implementation) {
  const auto current = settings::get_settings(app);
  const KeyboardImplementation old = current.keyboard_implementation;
  log::info(kLogTarget, "Switching keyboard implementation from {} to {}", implementation_log_text(old),
            implementation_log_text(implementation));
  if (implementation == KeyboardImplementation::global_shortcut && !ensure_global_service(app)) {
    // Without the grab service the new back end could hold no binding: keep the old one.
    return ImplementationChangeResult{false, {}};
  }

  ImplementationChangeResult result{true, {}};
  std::map<std::string, settings::ShortcutBinding> resets;
  for (const auto& [id, binding] : current.bindings) {
    if (check_shortcut_for_implementation(app, binding.current_binding, implementation)) continue;
    settings::ShortcutBinding reset = binding;
    reset.current_binding = binding.default_binding;
    resets[id] = reset;
    result.reset_bindings.push_back(id);
  }
  for (const auto& [id, binding] : current.bindings) {
    if (id == "cancel") continue;
    if (auto r = unregister_from(app, old, binding); !r)
      log::debug(kLogTarget, "Could not unregister '{}' from {}: {}", id, implementation_log_text(old), r.error());
  }
  settings::update_settings(app, [&](settings::AppSettings& s) {
    for (const auto& [id, binding] : resets) s.bindings[id] = binding;
    s.keyboard_implementation = implementation;
  });

  if (implementation == KeyboardImplementation::tilvo_keys && !app.try_state<tilvo_keys::TilvoKeysState>()) {
    if (auto started = tilvo_keys::init_shortcuts(app); !started) {
      log::error(kLogTarget, "Failed to initialize tilvo-keys shortcuts: {}", started.error());
      store_implementation(app, KeyboardImplementation::global_shortcut);
      start_global_shortcuts(app);
      return ImplementationChangeResult{false, result.reset_bindings};
    }
  } else {
    const auto now = settings::get_settings(app);
    for (const auto& [id, binding] : get_bindings(app)) {
      if (id == "cancel") continue;
      if (id == "transcribe_with_post_process" && !now.post_process_enabled) continue;
      if (auto r = register_with(app, implementation, binding); !r)
        log::error(kLogTarget, "Failed to register shortcut '{}' for {}: {}", id, implementation_log_text(implementation),
                   r.error());
    }
  }
  log::info(kLogTarget, "Keyboard implementation switched to {}", implementation_log_text(implementation));
  return result;
}

}  // namespace orvak::shortcut
