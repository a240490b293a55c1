/*
 * Registers, releases and rebinds shortcuts through whichever keyboard back end the settings
 * select, and manages the cancel key apart from the rest. Ordinary bindings are registered,
 * suspended and resumed as a group, and a rebind goes through release, check, register and save,
 * with the old key put back on failure. Cancel is held only while it is wanted: a request sets a
 * flag and starts a thread, which brings the actual registration in line with that flag under one
 * mutex. In a Wayland session the cancel key goes to the desktop's portal instead of a back end.
 */
#include <pthread.h>

#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "log/log.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/session/session.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/backend.h"
#include "shortcut/shortcut.h"
#include "shortcut/portal_shortcuts.h"
#include "utils/text.h"

namespace orvak::shortcut {
namespace {

using settings::KeyboardImplementation;

// Written without the mutex, so a request never waits for a registration in progress; hence it is
// atomic.
std::atomic<bool> CANCEL_SHORTCUT_WANTED{false};
// Guards the registered flag and the held key, and is kept for the whole register or release call,
// so two syncs cannot overlap.
std::mutex cancel_mutex;
bool CANCEL_SHORTCUT_REGISTERED = false;
// The key and the back end that hold cancel while a dictation runs (outside a Wayland
// session). Its release lets go of exactly these, even when the user saved another cancel key
// or switched the keyboard back end meanwhile; the next dictation then takes the new ones.
struct HeldCancel {
  settings::ShortcutBinding binding;
  KeyboardImplementation implementation;
};
// Set when a back end takes cancel and cleared when it lets go. The portal path leaves it empty.
std::optional<HeldCancel> CANCEL_SHORTCUT_HELD;

bool is_blank(std::string_view text) { return utils::trim_unicode_whitespace(text).empty(); }

nlohmann::ordered_json binding_json(const settings::ShortcutBinding& b) {
  nlohmann::ordered_json j;
  j["id"] = b.id;
  j["name"] = b.name;
  j["description"] = b.description;
  j["default_binding"] = b.default_binding;
  j["current_binding"] = b.current_binding;
  return j;
}

BindingResponse failed_response(std::string error) { return BindingResponse{false, std::nullopt, std::move(error)}; }

}  // namespace

// All three keys are present in every answer: a missing binding or error is written as null, not
// left out.
std::string BindingResponse::to_json() const {
  nlohmann::ordered_json j;
  j["success"] = success;
  j["binding"] = binding ? binding_json(*binding) : nlohmann::ordered_json(nullptr);
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

std::string_view implementation_log_text(KeyboardImplementation implementation) {
  return implementation == KeyboardImplementation::tilvo_keys ? "TilvoKeys" : "GlobalShortcut";
}

// Goes to this back end whatever the settings say, unlike the two functions below, which read the
// setting on each call.
Status register_with_tilvo_keys(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  return shortcut_backend(app, KeyboardImplementation::tilvo_keys)->register_binding(binding);
}

Status register_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  return shortcut_backend(app, settings::get_settings(app).keyboard_implementation)->register_binding(binding);
}

// Asks the back end selected now, which need not be the one that took the key. Code that releases
// across a switch must address the old back end directly, as the cancel release does.
Status unregister_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  return shortcut_backend(app, settings::get_settings(app).keyboard_implementation)->unregister_binding(binding);
}

void request_cancel_shortcut(shell::AppHandle& app, bool wanted) {
  // The flag must be stored before the thread starts, because the sync reads it instead of taking
  // a parameter. If a start and an end follow quickly, both threads may see false, and then no key
  // is taken at all.
  CANCEL_SHORTCUT_WANTED.store(wanted);
  // The caller may be the keyboard-hook manager thread, which answers the registration we are
  // about to ask for: the sync runs on a thread of its own and nobody waits for it here.
  std::thread([&app] {
    // Linux limits thread names to 15 characters plus the terminator; a longer name would be
    // refused.
    pthread_setname_np(pthread_self(), "cancel-sync");
    sync_cancel_shortcut(app);
  }).detach();
}

namespace {

// Whether the application said already why cancel has no key.
struct CancelLimitTold {
  std::atomic<bool> told{false};
};

// Said once per run: the same limit holds for every dictation after the first.
void tell_cancel_limit_once(shell::AppHandle& app, std::string_view reason) {
  app.manage_once(std::make_shared<CancelLimitTold>());
  // The exchange returns the earlier value, so of several callers exactly one logs. The state is
  // registered on the line above, which is why the lookup is not checked.
  if (app.try_state<CancelLimitTold>()->told.exchange(true)) return;
  log::info(kLogTarget,
            "Cancel has no shortcut in this session ({}): cancel with the recording pill's button, the tray menu or "
            "a desktop shortcut that runs `orvak --cancel`",
            reason);
}

// In a Wayland session the keyboard hook cannot hear keys, so whatever the keyboard setting says,
// the desktop's portal holds the session's shortcuts, and cancel goes to it too, in a session of
// its own. Without a portal that holds our shortcuts, or once the user declined the desktop's
// dialog for it, cancel has no key: an expected limit, not a fault.
void sync_cancel_in_wayland(shell::AppHandle& app, bool wanted, const settings::ShortcutBinding& binding) {
  auto portal = app.try_state<PortalShortcutService>();
  if (wanted) {
    constexpr std::string_view no_service = "no global-shortcuts service of the desktop holds Orvak's shortcuts";
    constexpr std::string_view declined = "it was declined in the desktop's dialog";
    if (!portal) return tell_cancel_limit_once(app, no_service);
    // A refusal is respected here before anything is asked of the portal, so the next dictation
    // does not request the key again.
    if (portal->declined_apart(binding.id)) return tell_cancel_limit_once(app, declined);
    if (auto r = portal->hold_apart(binding); r) {
      CANCEL_SHORTCUT_REGISTERED = true;
    } else if (r.error() == platform::portal::kShortcutsDeclined) {
      tell_cancel_limit_once(app, declined);
    } else {
      // The registered flag stays false, so the next sync that wants cancel tries again.
      log::error(kLogTarget, "Failed to register cancel shortcut: {}", r.error());
    }
    return;
  }
  if (!portal) {
    CANCEL_SHORTCUT_REGISTERED = false;  // the portal that held it is gone, and its session with it
    return;
  }
  if (auto r = portal->release_apart(binding.id); r) {
    CANCEL_SHORTCUT_REGISTERED = false;
  } else {
    // The flag stays true here, so a later sync that does not want cancel repeats the release.
    log::error(kLogTarget, "Failed to unregister cancel shortcut: {}", r.error());
  }
}

}  // namespace

void sync_cancel_shortcut(shell::AppHandle& app) {
  std::lock_guard lock(cancel_mutex);
  const bool wanted = CANCEL_SHORTCUT_WANTED.load();
  // Repeated requests end here, as do syncs overtaken by a newer request that another thread has
  // already carried out.
  if (wanted == CANCEL_SHORTCUT_REGISTERED) return;
  const auto current = settings::get_settings(app);
  auto it = current.bindings.find("cancel");
  // Without a saved cancel binding there is nothing to register, but a key still held must be
  // released, so the function goes on in that case.
  if (it == current.bindings.end() && !CANCEL_SHORTCUT_HELD) return;
  if (platform::wayland_session()) {
    if (it == current.bindings.end()) return;
    return sync_cancel_in_wayland(app, wanted, it->second);
  }
  if (wanted) {
    if (it == current.bindings.end()) return;
    // Key and back end are fixed together before registering, so the release can address the same
    // pair. They are remembered only once the registration has succeeded.
    const HeldCancel held{it->second, current.keyboard_implementation};
    if (auto r = shortcut_backend(app, held.implementation)->register_binding(held.binding); r) {
      CANCEL_SHORTCUT_REGISTERED = true;
      CANCEL_SHORTCUT_HELD = held;
    } else {
      log::error(kLogTarget, "Failed to register cancel shortcut: {}", r.error());
    }
    return;
  }
  // The saved binding is used only when nothing is remembered. Dereferencing it is valid then,
  // because the check above returned if both were absent.
  const HeldCancel held =
      CANCEL_SHORTCUT_HELD ? *CANCEL_SHORTCUT_HELD : HeldCancel{it->second, current.keyboard_implementation};
  if (auto r = shortcut_backend(app, held.implementation)->unregister_binding(held.binding); r) {
    CANCEL_SHORTCUT_REGISTERED = false;
    CANCEL_SHORTCUT_HELD.reset();
  } else {
    log::error(kLogTarget, "Failed to unregister cancel shortcut: {}", r.error());
  }
}

bool cancel_shortcut_registered() {
  // Waits for a sync in progress, so the answer reflects its outcome.
  std::lock_guard lock(cancel_mutex);
  return CANCEL_SHORTCUT_REGISTERED;
}

std::map<std::string, settings::ShortcutBinding> get_bindings(shell::AppHandle& app) {
  return settings::get_settings(app).bindings;
}

std::vector<settings::ShortcutBinding> startup_bindings(const settings::AppSettings& current) {
  std::vector<settings::ShortcutBinding> out;
  // Walks the defaults, not the saved bindings: an id missing from the settings still gets its
  // default key, and a saved id without a default is left out.
  for (const auto& [id, default_binding] : settings::get_default_settings().bindings) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    auto stored = current.bindings.find(id);
    out.push_back(stored != current.bindings.end() ? stored->second : default_binding);
  }
  return out;
}

void resume_all_shortcuts(shell::AppHandle& app) {
  const auto current = settings::get_settings(app);
  for (const auto& [id, binding] : current.bindings) {
    if (id == "cancel") continue;
    // Suspending has no such condition: it releases this binding even when post-processing is off,
    // while resuming takes it back only when it is on.
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    if (auto r = register_shortcut(app, binding); !r)
      log::debug(kLogTarget, "resume_all_shortcuts: could not register '{}': {}", id, r.error());
  }
}

void suspend_all_shortcuts(shell::AppHandle& app) {
  for (const auto& [id, binding] : get_bindings(app)) {
    if (id == "cancel") continue;
    // A failure does not stop the loop, so one key that cannot be released does not keep the
    // others held.
    if (auto r = unregister_shortcut(app, binding); !r)
      log::debug(kLogTarget, "suspend_all_shortcuts: could not unregister '{}': {}", id, r.error());
  }
}

void suspend_all_bindings(shell::AppHandle& app) { suspend_all_shortcuts(app); }
void resume_all_bindings(shell::AppHandle& app) { resume_all_shortcuts(app); }

// Returns the same texts that the command for switching the implementation accepts.
std::string get_keyboard_implementation(shell::AppHandle& app) {
  return settings::get_settings(app).keyboard_implementation == KeyboardImplementation::tilvo_keys
             ? "tilvo_keys"
             : "global_shortcut";
}

std::string get_shortcut_service_status(shell::AppHandle& app) {
  if (!platform::wayland_session()) return "x11";
  auto backend = shortcut_backend(app, KeyboardImplementation::global_shortcut);
  // Not a pure query: if the back end is not running, it is asked to prepare, and only a failure
  // of that counts as unavailable.
  if (!backend->running() && !backend->prepare()) return "wayland_unavailable";
  return "wayland_portal";
}

std::map<std::string, std::string> get_desktop_shortcuts(shell::AppHandle& app) {
  if (auto service = app.try_state<PortalShortcutService>()) return service->assigned();
  // Empty when no portal service is registered, for example before one has started.
  return {};
}

Status check_shortcut_for_implementation(shell::AppHandle& app, std::string_view key_text,
                                         KeyboardImplementation implementation) {
  return shortcut_backend(app, implementation)->check(key_text);
}

// Used after the old key was already released. If this fails too, it is only logged, and the
// caller still reports the original error.
void restore_previous_binding(shell::AppHandle& app, const settings::ShortcutBinding& previous) {
  if (auto r = register_shortcut(app, previous); !r)
    log::error(kLogTarget, "Failed to restore previous binding '{}' ({}): {}", previous.id, previous.current_binding,
               r.error());
}

Result<BindingResponse> change_binding(shell::AppHandle& app, const std::string& id, const std::string& binding) {
  if (is_blank(binding)) return fail("Binding cannot be empty");
  auto current = settings::get_settings(app);
  settings::ShortcutBinding previous;
  if (auto it = current.bindings.find(id); it != current.bindings.end()) {
    previous = it->second;
  } else {
    const auto defaults = settings::get_default_settings().bindings;
    auto d = defaults.find(id);
    if (d == defaults.end()) {
      std::string error = fmt::format("Binding with id '{}' not found in defaults", id);
      log::warn(kLogTarget, "change_binding error: {}", error);
      return failed_response(std::move(error));
    }
    log::warn(kLogTarget, "Binding '{}' not found in settings, creating from defaults", id);
    // The default stands in for the missing entry, and saving at the end then creates it in the
    // settings.
    previous = d->second;
  }
  if (id == "cancel" && current.bindings.count("cancel")) {
    // Registered only while a dictation runs; the next registration takes the saved key.
    auto updated = current.bindings["cancel"];
    updated.current_binding = binding;
    settings::update_settings(app, [&](settings::AppSettings& s) { s.bindings["cancel"] = updated; });
    return BindingResponse{true, updated, std::nullopt};
  }
  // A failed release is logged but does not stop the change, since the old key may not have been
  // registered at all.
  if (auto r = unregister_shortcut(app, previous); !r)
    log::error(kLogTarget, "change_binding error: {}", fmt::format("Failed to unregister shortcut: {}", r.error()));
  if (auto v = check_shortcut_for_implementation(app, binding, current.keyboard_implementation); !v) {
    log::warn(kLogTarget, "change_binding validation error: {}", v.error());
    restore_previous_binding(app, previous);
    // A key that fails the check is an error of the command itself, while a failed registration
    // below is a normal answer with success false and the error text. Callers must look at both.
    return fail(v.error());
  }
  settings::ShortcutBinding updated = previous;
  updated.current_binding = binding;
  if (auto r = register_shortcut(app, updated); !r) {
    // Nothing has been saved at this point, so putting the old key back is enough to undo the
    // change.
    std::string error = fmt::format("Failed to register shortcut: {}", r.error());
    log::error(kLogTarget, "change_binding error: {}", error);
    restore_previous_binding(app, previous);
    return failed_response(std::move(error));
  }
  // Only the binding is written, under the settings lock, so a change made meanwhile elsewhere
  // is kept.
  settings::update_settings(app, [&](settings::AppSettings& s) { s.bindings[id] = updated; });
  return BindingResponse{true, updated, std::nullopt};
}

Result<BindingResponse> reset_binding(shell::AppHandle& app, const std::string& id) {
  const auto bindings = get_bindings(app);
  auto it = bindings.find(id);
  if (it == bindings.end()) return fail(fmt::format("Binding with id '{}' not found", id));
  // Uses the default stored with the binding and takes the same path as a user's change, including
  // check and rollback. An id absent from the settings fails above, whereas a change would create
  // it.
  return change_binding(app, id, it->second.default_binding);
}

}  // namespace orvak::shortcut
