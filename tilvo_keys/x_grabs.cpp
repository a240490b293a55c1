#include "tilvo_keys/x_grabs.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace tilvo_keys {

unsigned x_modifier_mask(Modifiers m) {
  unsigned mask = 0;
  if (m.bits & Modifiers::CTRL) mask |= ControlMask;
  if (m.bits & Modifiers::SHIFT) mask |= ShiftMask;
  if (m.bits & Modifiers::OPT) mask |= Mod1Mask;
  if (m.bits & Modifiers::CMD) mask |= Mod4Mask;
  return mask;
}

unsigned x_shortcut_mask() { return ControlMask | ShiftMask | Mod1Mask | Mod4Mask; }

std::array<unsigned, 4> with_lock_variants(unsigned mask) {
  return {mask, mask | LockMask, mask | Mod2Mask, mask | LockMask | Mod2Mask};
}

void grab_key_variants(Display* display, int keycode, unsigned mask) {
  for (unsigned m : with_lock_variants(mask))
    XGrabKey(display, keycode, m, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
}

void ungrab_key_variants(Display* display, int keycode, unsigned mask) {
  for (unsigned m : with_lock_variants(mask)) XUngrabKey(display, keycode, m, DefaultRootWindow(display));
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

}  // namespace tilvo_keys
