#pragma once
// Real key and button events for tests: XTest on a connection of the test's own, flushed and
// synced so the server has the event before the call returns. It starts from a keyboard at rest
// (keys another program left down are released) and releases at its end the keys it still
// holds, as a test that fails between a press and its release leaves them.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>

struct _XDisplay;

namespace orvak::test {

class XTestKeys {
public:
  XTestKeys();
  ~XTestKeys();
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  bool ok() const { return display_ != nullptr; }
  void press(std::uint32_t keysym);
  void release(std::uint32_t keysym);
  void tap(std::uint32_t keysym);
  // Presses the keys in order, holds them for `duration` (as a user would: the server may
  // repeat the last one meanwhile) and releases them in the opposite order.
  void hold(std::initializer_list<std::uint32_t> keysyms, std::chrono::milliseconds duration);
  void button(int button, bool down);
  // Moves the pointer to a point of the screen.
  void pointer_to(int x, int y);
  // Whether a grab of the key (with `mask`, an X modifier mask) by this connection is refused
  // because another client holds it: how a test waits for a passive grab to be in place.
  bool grabbed_elsewhere(std::uint32_t keysym, unsigned mask = 0);
  _XDisplay* display() const { return display_; }

private:
  void key(std::uint32_t keysym, bool down);
  _XDisplay* display_ = nullptr;
  std::set<unsigned> held_;  // keycodes pressed and not yet released
};

// The server's key auto-repeat switched on for the lifetime of the object (with this delay
// and interval, in milliseconds), then put back as it was: a key held down then repeats as it
// does on a real keyboard.
class ServerAutoRepeat {
public:
  ServerAutoRepeat(unsigned delay_ms, unsigned interval_ms);
  ~ServerAutoRepeat();
  ServerAutoRepeat(const ServerAutoRepeat&) = delete;
  ServerAutoRepeat& operator=(const ServerAutoRepeat&) = delete;
  bool ok() const { return ok_; }

private:
  _XDisplay* display_ = nullptr;
  bool ok_ = false;
  bool was_on_ = false;
  unsigned old_delay_ = 0;
  unsigned old_interval_ = 0;
};

}  // namespace orvak::test
