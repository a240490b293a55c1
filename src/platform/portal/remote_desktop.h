#pragma once
// The desktop's remote-desktop service in a Wayland session: the XDG desktop portal's
// org.freedesktop.portal.RemoteDesktop interface (GNOME, KDE Plasma), used for its keyboard
// only. The desktop asks the user once in its own dialog; with the restore token it hands back,
// a later start is granted without asking again until the user revokes it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::platform::portal {

class PortalBus;

// The texts for a desktop without the service and for the user declining its dialog.
inline constexpr const char* kNoRemoteDesktop = "the desktop has no remote-desktop service to type with";
inline constexpr const char* kTypingDeclined = "typing into other applications was declined in the desktop's dialog";

struct RemoteDesktopOptions {
  // The token an earlier grant handed back; empty the first time (the desktop then asks).
  std::string restore_token;
  // Also ask for the clipboard of the session (the desktop's org.freedesktop.portal.Clipboard),
  // for a compositor that lets no program use the clipboard in the background.
  bool clipboard = false;
};

class RemoteDesktop {
public:
  // Creates the session, selects the keyboard (remembered until revoked) and starts it, which
  // may wait for the user's answer in the desktop's dialog. A readable text when the desktop
  // has no such service, the user declines or the keyboard is not granted.
  static Result<std::shared_ptr<RemoteDesktop>> start(const RemoteDesktopOptions& options);
  ~RemoteDesktop();
  RemoteDesktop(const RemoteDesktop&) = delete;
  RemoteDesktop& operator=(const RemoteDesktop&) = delete;

  // The token to pass back next time (the desktop hands out a new one with each start; empty
  // when it did not).
  const std::string& restore_token() const { return restore_token_; }
  bool clipboard_granted() const { return clipboard_granted_; }

  // One key moving: by its evdev key number (keys at the same place on every layout) or by
  // keysym (the desktop finds the key on its layout). Fails once the desktop closed the session.
  Status<> keycode(std::int32_t evdev_code, bool pressed);
  Status<> keysym(std::uint32_t keysym, bool pressed);

  // For the session's clipboard: the MIME types another application's clipboard had when the
  // desktop last said so, and a listener told of each later change (both on the bus thread,
  // where the one subscription to the desktop's news runs: a listener set there misses none).
  PortalBus& bus() { return *bus_; }
  const std::vector<std::string>& clipboard_offer() const { return clipboard_offer_; }
  void set_clipboard_listener(std::function<void(const std::vector<std::string>& offered)> listener) {
    clipboard_listener_ = std::move(listener);
  }
  const std::string& session() const { return session_; }

private:
  RemoteDesktop() = default;
  Status<> notify(const char* method, std::int32_t key, bool pressed);

  std::unique_ptr<PortalBus> bus_;
  std::string session_;
  std::string restore_token_;
  bool clipboard_granted_ = false;
  unsigned closed_subscription_ = 0;
  unsigned offer_subscription_ = 0;
  std::vector<std::string> clipboard_offer_;
  std::function<void(const std::vector<std::string>&)> clipboard_listener_;
  std::atomic<bool> closed_{false};
};

}  // namespace orvak::platform::portal
