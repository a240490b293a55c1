/*
 * Keeps two sets of shortcuts bound through the desktop's portal, the lasting ones in one session
 * and the briefly held ones in another. Both sessions report into on_event, which drops repeats
 * and passes what remains to handle_shortcut_event on the main thread. A change edits its map
 * first, binds that whole map again, and puts the old content back when the bind fails. mutex_
 * guards the maps and sets.
 */
#include "shortcut/portal_shortcuts.h"

#include <X11/Xlib.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "shell/app_handle.h"
#include "shortcut/global_shortcut_impl.h"

namespace orvak::shortcut {
namespace {

// The pointer aims into the map, so it is good only while the caller holds the lock that guards
// that map.
const settings::ShortcutBinding* find_binding(const std::map<std::string, settings::ShortcutBinding>& bindings,
                                              const std::string& id) {
  auto it = bindings.find(id);
  return it == bindings.end() ? nullptr : &it->second;
}

}  // namespace

// Modifiers go out in a fixed order: a key with Shift and Control set starts with "CTRL+SHIFT+".
// The result is empty when the text does not parse or the keysym has no name.
std::string portal_trigger(std::string_view key_text) {
  auto parsed = parse_global_shortcut(key_text);
  if (!parsed) return "";
  std::string out;
  if (parsed->modifiers & ControlMask) out += "CTRL+";
  if (parsed->modifiers & Mod1Mask) out += "ALT+";
  if (parsed->modifiers & ShiftMask) out += "SHIFT+";
  if (parsed->modifiers & Mod4Mask) out += "LOGO+";
  const char* name = XKeysymToString(parsed->keysym);
  if (!name) return "";
  return out + name;
}

orvak::Result<std::shared_ptr<PortalShortcutService>> PortalShortcutService::create(shell::AppHandle& app) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<PortalShortcutService> service(new PortalShortcutService());
  service->app_ = &app;
  service->self_ = service;
  // The service owns the portal and the portal keeps these callbacks; a shared pointer in them
  // would form a cycle and neither would ever be freed.
  std::weak_ptr<PortalShortcutService> weak = service;
  auto portal = platform::portal::GlobalShortcuts::open([weak](const std::string& id, bool pressed) {
    if (auto self = weak.lock()) self->on_event(id, pressed);
  });
  if (!portal) return fail(portal.error());
  service->portal_ = *portal;
  service->portal_->on_change([weak](const std::vector<platform::portal::BoundShortcut>& bound) {
    if (auto self = weak.lock()) self->announce(bound);
  });
  return service;
}

void PortalShortcutService::on_event(const std::string& id, bool pressed) {
  std::string key_text;
  {
    // For press, press, release, release, the second insert adds nothing and the second erase
    // removes 0 entries, so one press and one release get through.
    std::lock_guard lock(mutex_);
    const auto* binding = find_binding(bindings_, id);
    if (!binding) binding = find_binding(apart_, id);
    if (!binding) return;
    // One press per hold, one release per press, whatever the desktop repeats.
    if (pressed ? !held_.insert(id).second : held_.erase(id) == 0) return;
    key_text = binding->current_binding;
  }
  log::debug(kGlobalLogTarget, "Shortcut event: binding={}, shortcut={}, state={}", id, key_text,
             pressed ? "Pressed" : "Released");
  shell::AppHandle* app = app_;
  // The task may run after this call has returned, so it takes its own copies of the id and key
  // text.
  app->run_on_main_thread([app, id, key_text, pressed] { handle_shortcut_event(*app, id, key_text, pressed); });
}

// The caller holds mutex_ and has already edited bindings_; undoing that edit on failure is the
// caller's part.
Status PortalShortcutService::bind_locked() {
  std::vector<platform::portal::ShortcutRequest> requests;
  for (const auto& [id, binding] : bindings_)
    requests.push_back({id, binding.description.empty() ? binding.name : binding.description,
                        portal_trigger(binding.current_binding)});
  auto bound = portal_->bind(requests);
  if (!bound) return fail(bound.error());
  announce(*bound);
  return done;
}

Status PortalShortcutService::register_bindings(const std::vector<settings::ShortcutBinding>& bindings) {
  std::lock_guard lock(mutex_);
  // One failed bind undoes the whole batch, including entries that replaced an older binding of
  // the same id.
  auto before = bindings_;
  for (const auto& binding : bindings) bindings_[binding.id] = binding;
  if (auto bound = bind_locked(); !bound) {
    bindings_ = std::move(before);
    return bound;
  }
  return done;
}

Status PortalShortcutService::unregister_binding(const settings::ShortcutBinding& binding) {
  std::lock_guard lock(mutex_);
  auto it = bindings_.find(binding.id);
  if (it == bindings_.end()) return fail("the shortcut is not registered");
  auto removed = it->second;
  bindings_.erase(it);
  // A key still down at removal would otherwise stay marked as held, and its first press after a
  // new registration would be dropped as a repeat.
  held_.erase(binding.id);
  if (auto bound = bind_locked(); !bound) {
    bindings_[removed.id] = removed;
    return bound;
  }
  return done;
}

// Under apart_mutex_, not mutex_: the bind may wait for the desktop's dialog, and the other
// session's presses and releases must not wait behind it.
Status PortalShortcutService::bind_apart_locked() {
  std::vector<platform::portal::ShortcutRequest> requests;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, binding] : apart_)
      requests.push_back({id, binding.description.empty() ? binding.name : binding.description,
                          portal_trigger(binding.current_binding)});
  }
  // With nothing left to hold, the session is closed instead of bound to an empty list; the object
  // stays for the next hold.
  if (requests.empty()) {
    if (apart_portal_) apart_portal_->close();
    return done;
  }
  if (!apart_portal_) {
    std::weak_ptr<PortalShortcutService> weak = self_;
    auto opened = platform::portal::GlobalShortcuts::open([weak](const std::string& id, bool pressed) {
      if (auto self = weak.lock()) self->on_event(id, pressed);
    });
    if (!opened) return fail(opened.error());
    apart_portal_ = *opened;
  }
  // Unlike bind_locked, this does not announce the result, so pages hear only of the lasting set.
  auto bound = apart_portal_->bind(requests);
  if (!bound) return fail(bound.error());
  return done;
}

Status PortalShortcutService::hold_apart(const settings::ShortcutBinding& binding) {
  std::lock_guard serial(apart_mutex_);
  std::map<std::string, settings::ShortcutBinding> before;
  {
    std::lock_guard lock(mutex_);
    // Checked before apart_ changes, so a declined id fails without another bind.
    if (declined_.count(binding.id)) return fail(platform::portal::kShortcutsDeclined);
    before = apart_;
    apart_[binding.id] = binding;
  }
  if (auto bound = bind_apart_locked(); !bound) {
    std::lock_guard lock(mutex_);
    apart_ = std::move(before);
    // Only a refusal by the user is remembered; after another error the same id can be tried
    // again.
    if (bound.error() == platform::portal::kShortcutsDeclined) declined_.insert(binding.id);
    return bound;
  }
  return done;
}

Status PortalShortcutService::release_apart(const std::string& id) {
  std::lock_guard serial(apart_mutex_);
  settings::ShortcutBinding removed;
  {
    std::lock_guard lock(mutex_);
    auto it = apart_.find(id);
    if (it == apart_.end()) return fail("the shortcut is not registered");
    removed = it->second;
    apart_.erase(it);
    held_.erase(id);
  }
  if (auto bound = bind_apart_locked(); !bound) {
    // mutex_ was free during the bind, so it is taken again to restore the entry.
    std::lock_guard lock(mutex_);
    apart_[removed.id] = removed;
    return bound;
  }
  return done;
}

bool PortalShortcutService::declined_apart(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return declined_.count(id) > 0;
}

bool PortalShortcutService::is_registered(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return bindings_.count(id) > 0;
}

namespace {

// If an id occurs twice, the later entry wins.
std::map<std::string, std::string> by_id(const std::vector<platform::portal::BoundShortcut>& bound) {
  std::map<std::string, std::string> out;
  for (const auto& s : bound) out[s.id] = s.trigger_description;
  return out;
}

}  // namespace

std::map<std::string, std::string> PortalShortcutService::assigned() const { return by_id(portal_->bound()); }

void PortalShortcutService::announce(const std::vector<platform::portal::BoundShortcut>& bound) {
  // The map becomes a JSON object keyed by binding id.
  app_->emit("desktop-shortcuts-changed", nlohmann::json(by_id(bound)).dump());
}

}  // namespace orvak::shortcut
