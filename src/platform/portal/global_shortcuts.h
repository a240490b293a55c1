#pragma once
// The desktop's global-shortcuts service in a Wayland session: the XDG desktop portal's
// org.freedesktop.portal.GlobalShortcuts interface (KDE Plasma, GNOME 48 and later, Hyprland).
// The desktop owns the keys: we name our shortcuts with their ids, descriptions and the
// triggers we would like, and it tells us what it assigned and when each is pressed and let go.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::platform::portal {

struct ShortcutRequest {
  std::string id;
  std::string description;
  std::string preferred_trigger;  // in the portal's shortcut text form ("CTRL+space"), may be empty
};

struct BoundShortcut {
  std::string id;
  std::string description;
  std::string trigger_description;  // the desktop's own words for the keys it assigned ("" when none)
};

// The text for a desktop without the service (Mutter before 48, wlroots compositors, ...).
inline constexpr const char* kNoGlobalShortcuts = "this desktop has no global-shortcuts service";
// The text of a bind the user declined in the desktop's dialog.
inline constexpr const char* kShortcutsDeclined = "the shortcuts were declined in the desktop's dialog";

class GlobalShortcuts {
public:
  // Runs on the portal's own thread ("orvak-portal") for each press and release.
  using Handler = std::function<void(const std::string& id, bool pressed)>;

  // Connects to the session bus and makes sure the portal offers the interface; a readable
  // text when it does not.
  static Result<std::shared_ptr<GlobalShortcuts>> open(Handler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Makes `shortcuts` the whole set: a new portal session bound with all of them (the
  // portal binds once per session), the previous one closed. What the desktop assigned, or why
  // it refused (the user declining its dialog among them).
  Result<std::vector<BoundShortcut>> bind(const std::vector<ShortcutRequest>& shortcuts);
  // Ends the session of the last bind, so that the desktop lets go of its keys; nothing is
  // bound afterwards, until the next bind.
  void close();
  // What the desktop assigned last, also after the user changed it in the desktop's settings.
  std::vector<BoundShortcut> bound() const;
  // Runs on the portal's own thread after the user changed what the desktop assigned, in the
  // desktop's settings, with the whole set as `bound` then holds it.
  using ChangeHandler = std::function<void(const std::vector<BoundShortcut>&)>;
  void on_change(ChangeHandler handler);

  struct Impl;

private:
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::platform::portal
