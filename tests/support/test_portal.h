#pragma once
// The desktop portal's global-shortcuts and remote-desktop interfaces
// (org.freedesktop.portal.GlobalShortcuts, org.freedesktop.portal.RemoteDesktop, with their
// Request and Session objects) served by a small service of the test's own, written from the
// published interface descriptions, on a private session bus of the test's own: no portal back
// end can run here. The test presses and lets go of the shortcuts the desktop bound, sees the
// keys a remote-desktop session sent, serves the session's clipboard, and can make the
// desktop's dialogs decline.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvak::test {

class ChildProcess;

// A session bus of one test's own (dbus-daemon), so that the names a test owns on it meet no
// other test's.
class PrivateSessionBus {
public:
  explicit PrivateSessionBus(const std::string& log_dir);
  ~PrivateSessionBus();
  // "unix:path=...", empty when the daemon did not come up.
  const std::string& address() const { return address_; }

private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

class TestPortal {
public:
  struct Requested {
    std::string id;
    std::string description;
    std::string preferred_trigger;
  };

  struct Services {
    bool remote_desktop = true;  // off: a desktop with global shortcuts only
  };
  // Serves the portal on the bus at `address` and waits until it owns the portal's name.
  explicit TestPortal(const std::string& address, Services services);
  explicit TestPortal(const std::string& address) : TestPortal(address, Services{}) {}
  ~TestPortal();
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;
  bool serving() const;

  // The next bind is declined as if the user had cancelled the desktop's dialog.
  void decline_next_bind();
  // What the last successful bind asked for; how many binds succeeded; sessions closed.
  std::vector<Requested> bound() const;
  int binds() const;
  int closed_sessions() const;
  // Presses or lets go of a bound shortcut in the open session whose bind holds it (else in
  // the session that bound last).
  void press(const std::string& id);
  void release(const std::string& id);
  // The user gives a bound shortcut other keys in the desktop's settings: ShortcutsChanged
  // with that one shortcut, as a desktop may send it.
  void reassign(const std::string& id, const std::string& trigger_description);

  // A key a remote-desktop session sent: by keysym or by evdev key number.
  struct Key {
    bool keysym = false;
    int code = 0;
    bool pressed = false;
    bool operator==(const Key&) const = default;
  };
  // The next Start that needs the user's answer is declined as if the user had cancelled.
  void decline_next_start();
  // Starts, and the starts that showed the dialog (those without a valid restore token).
  int remote_starts() const;
  int remote_dialogs() const;
  // The restore token each SelectDevices passed ("" for none), in order.
  std::vector<std::string> restore_tokens_passed() const;
  std::vector<Key> keys() const;

  // The desktop's clipboard (org.freedesktop.portal.Clipboard) for the sessions granted it:
  // another application copies `entries` (MIME type to bytes); an application pastes `type`
  // (from a session that owns the clipboard through SelectionTransfer). The focused
  // application pastes the UTF-8 text on each Ctrl+V or Shift+Insert a session sends; what it
  // pasted so far.
  void copy(const std::map<std::string, std::string>& entries);
  std::optional<std::string> paste(const std::string& type);
  std::string pasted() const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// The desktop's words for a trigger, as this portal assigns it: "Assigned " + preferred trigger.
std::string test_portal_trigger_description(const std::string& preferred_trigger);

}  // namespace orvak::test
