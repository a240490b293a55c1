#pragma once
// The desktop portal's global-shortcuts interface (org.freedesktop.portal.GlobalShortcuts,
// with its Request and Session objects) served by a small service of the test's own, written
// from the published interface description, on a private session bus of the test's own: no
// portal back end can run here. The test presses and lets go of the shortcuts the desktop
// bound, and can make the desktop decline.

#include <memory>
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

  // Serves the portal on the bus at `address` and waits until it owns the portal's name.
  explicit TestPortal(const std::string& address);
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
  // Presses or lets go of a bound shortcut in the session that bound it last.
  void press(const std::string& id);
  void release(const std::string& id);
  // The user gives a bound shortcut other keys in the desktop's settings: ShortcutsChanged
  // with that one shortcut, as a desktop may send it.
  void reassign(const std::string& id, const std::string& trigger_description);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// The desktop's words for a trigger, as this portal assigns it: "Assigned " + preferred trigger.
std::string test_portal_trigger_description(const std::string& preferred_trigger);

}  // namespace orvak::test
