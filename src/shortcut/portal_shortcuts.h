#pragma once
// The global-shortcut back end in a Wayland session: the bindings go to the desktop's
// global-shortcuts portal under their own ids and descriptions, with their key texts as the
// triggers we would like; the desktop assigns the keys and reports each press and release.
// Registered with the application handle by the back end's start.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/portal/global_shortcuts.h"
#include "settings/settings.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {

class PortalShortcutService {
public:
  // Fails with the portal's readable text when the desktop has no such service.
  static orvak::Result<std::shared_ptr<PortalShortcutService>> create(shell::AppHandle& app);

  // Adds bindings to (or takes one from) the set the desktop holds, and binds the new set.
  Status register_bindings(const std::vector<settings::ShortcutBinding>& bindings);
  Status unregister_binding(const settings::ShortcutBinding& binding);
  bool is_registered(const std::string& id) const;
  // A binding held only for a while (cancel, while a dictation runs) is bound in a portal
  // session of its own: binding and releasing it leave the other shortcuts' session alone, and
  // with it a key held down there (the push-to-talk key that started the dictation). A bind
  // the user declined in the desktop's dialog fails with the portal's declined text, and the
  // binding is not asked for again while the application runs (declined_apart).
  Status hold_apart(const settings::ShortcutBinding& binding);
  Status release_apart(const std::string& id);
  bool declined_apart(const std::string& id) const;
  // What the desktop assigned to each binding id, in its own words ("" for no keys). Every
  // change (a bind, or the user's own in the desktop's settings) is sent to the pages as
  // "desktop-shortcuts-changed" with this map.
  std::map<std::string, std::string> assigned() const;

private:
  PortalShortcutService() = default;
  Status bind_locked();
  Status bind_apart_locked();
  void on_event(const std::string& id, bool pressed);
  void announce(const std::vector<platform::portal::BoundShortcut>& bound);

  shell::AppHandle* app_ = nullptr;
  std::weak_ptr<PortalShortcutService> self_;
  std::shared_ptr<platform::portal::GlobalShortcuts> portal_;
  mutable std::mutex mutex_;
  std::map<std::string, settings::ShortcutBinding> bindings_;  // by id
  std::mutex apart_mutex_;  // one hold or release at a time; taken before mutex_
  std::shared_ptr<platform::portal::GlobalShortcuts> apart_portal_;  // opened on the first hold, under apart_mutex_
  std::map<std::string, settings::ShortcutBinding> apart_;  // by id
  std::set<std::string> declined_;
  std::set<std::string> held_;
};

// A key text ("ctrl+space") in the portal's trigger form ("CTRL+space"); empty when it
// cannot be written so.
std::string portal_trigger(std::string_view key_text);

}  // namespace orvak::shortcut
