#include "platform/x11/key_grabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvak::platform::x11 {

unsigned shortcut_modifier_mask() { return ControlMask | ShiftMask | Mod1Mask | Mod4Mask; }

std::array<unsigned, 4> with_lock_variants(unsigned mask) {
  return {mask, mask | LockMask, mask | Mod2Mask, mask | LockMask | Mod2Mask};
}

namespace {

// X reports a refused grab asynchronously, through the process-wide error handler: it notes
// the errors of the connections that wait for a grab's answer and hands every other error to
// the handler that was there before.
std::mutex trap_mutex;
std::map<Display*, int> trapped;  // connection waiting for a grab -> first error code
XErrorHandler previous_error_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(trap_mutex);
    if (auto it = trapped.find(display); it != trapped.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

// Runs `grab` and waits for the server's answer; when it refuses any part, runs `ungrab` and
// returns the X error code, else 0.
int trapped_grab(Display* display, const std::function<void()>& grab, const std::function<void()>& ungrab) {
  static std::once_flag once;
  std::call_once(once, [] { previous_error_handler = XSetErrorHandler(trap_errors); });
  XSync(display, False);  // earlier requests' errors are not this grab's
  {
    std::lock_guard lock(trap_mutex);
    trapped[display] = 0;
  }
  grab();
  XSync(display, False);
  int error = 0;
  {
    std::lock_guard lock(trap_mutex);
    error = trapped[display];
    trapped.erase(display);
  }
  if (error != 0) {
    ungrab();
    XSync(display, False);
  }
  return error;
}

}  // namespace

int grab_key_variants(Display* display, int keycode, unsigned mask, bool synchronous) {
  const int keyboard_mode = synchronous ? GrabModeSync : GrabModeAsync;
  return trapped_grab(
      display,
      [&] {
        for (unsigned m : with_lock_variants(mask))
          XGrabKey(display, keycode, m, DefaultRootWindow(display), False, GrabModeAsync, keyboard_mode);
      },
      [&] { ungrab_key_variants(display, keycode, mask); });
}

void ungrab_key_variants(Display* display, int keycode, unsigned mask) {
  for (unsigned m : with_lock_variants(mask)) XUngrabKey(display, keycode, m, DefaultRootWindow(display));
}

int grab_button_variants(Display* display, unsigned button, unsigned mask) {
  return trapped_grab(
      display,
      [&] {
        for (unsigned m : with_lock_variants(mask))
          XGrabButton(display, button, m, DefaultRootWindow(display), False, ButtonPressMask | ButtonReleaseMask,
                      GrabModeSync, GrabModeAsync, 0, 0);
      },
      [&] { ungrab_button_variants(display, button, mask); });
}

void ungrab_button_variants(Display* display, unsigned button, unsigned mask) {
  for (unsigned m : with_lock_variants(mask)) XUngrabButton(display, button, m, DefaultRootWindow(display));
}

bool detect_auto_repeat(Display* display) {
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return supported == True;
}

bool is_repeat_release(Display* display, unsigned keycode, unsigned long time) {
  // The server writes a repeat's release and press together, so the press is read with it.
  if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(display, &next);
  return next.type == KeyPress && next.xkey.keycode == keycode && next.xkey.time == time;
}

namespace {

// Xlib's I/O error handler is process-wide and its default ends the process before a
// connection's own exit handler runs. Ours lets the connections that survive a loss go on and
// hands every other connection to the handler that was there before (or the default exit).
std::mutex surviving_mutex;
std::set<Display*> surviving;
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(surviving_mutex);
    if (surviving.count(display)) return 0;
  }
  if (previous_io_handler) return previous_io_handler(display);
  std::fprintf(stderr, "X connection to %s broken\n", DisplayString(display));
  return 0;  // the connection's default exit handler ends the process
}

void mark_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

}  // namespace

void survive_connection_loss(Display* display, std::atomic<bool>* lost) {
  static std::once_flag once;
  std::call_once(once, [] { previous_io_handler = XSetIOErrorHandler(on_io_error); });
  {
    std::lock_guard lock(surviving_mutex);
    surviving.insert(display);
  }
  XSetIOErrorExitHandler(display, mark_lost, lost);
}

void forget_connection(Display* display) {
  std::lock_guard lock(surviving_mutex);
  surviving.erase(display);
}

bool retry_with_backoff(const std::atomic<bool>& running, const std::function<bool()>& attempt) {
  using std::chrono::milliseconds;
  auto delay = milliseconds(50);
  while (running.load()) {
    if (attempt()) return true;
    for (auto waited = milliseconds(0); waited < delay && running.load(); waited += milliseconds(10))
      std::this_thread::sleep_for(milliseconds(10));
    delay = std::min(delay * 2, milliseconds(2000));
  }
  return false;
}

}  // namespace orvak::platform::x11
