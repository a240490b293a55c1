#include "tests/support/xtest_keys.h"

#include "tests/support/x11_property.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>
#include <thread>

namespace orvak::test {

XTestKeys::XTestKeys() : display_(XOpenDisplay(nullptr)) { x11_release_keys_down(); }

XTestKeys::~XTestKeys() {
  if (!display_) return;
  for (unsigned code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
  XCloseDisplay(display_);
}

void XTestKeys::key(std::uint32_t keysym, bool down) {
  if (!display_) return;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  XSync(display_, False);
  if (down)
    held_.insert(code);
  else
    held_.erase(code);
}

void XTestKeys::press(std::uint32_t keysym) { key(keysym, true); }
void XTestKeys::release(std::uint32_t keysym) { key(keysym, false); }
void XTestKeys::tap(std::uint32_t keysym) {
  press(keysym);
  release(keysym);
}

void XTestKeys::hold(std::initializer_list<std::uint32_t> keysyms, std::chrono::milliseconds duration) {
  for (auto keysym : keysyms) press(keysym);
  std::this_thread::sleep_for(duration);
  for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) release(*it);
}

void XTestKeys::button(int button, bool down) {
  if (!display_) return;
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(display_, False);
}

void XTestKeys::pointer_to(int x, int y) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

// On a plain XCB connection of its own, whose checked requests answer with their error, so the
// probe needs no process-wide Xlib error handler (which the code under test relies on).
bool XTestKeys::grabbed_elsewhere(std::uint32_t keysym, unsigned mask) {
  if (!display_) return false;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  xcb_connection_t* c = xcb_connect(DisplayString(display_), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The probe holds the grab for a moment when nobody else has it: with the server grabbed
  // meanwhile, the application's own grab of the key waits for the probe's release instead of
  // being refused (and never tried again) while the test polls.
  xcb_grab_server(c);
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 0, root, static_cast<uint16_t>(mask), code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool refused = error && error->error_code == XCB_ACCESS;
  free(error);
  if (!refused) free(xcb_request_check(c, xcb_ungrab_key_checked(c, code, root, static_cast<uint16_t>(mask))));
  free(xcb_request_check(c, xcb_ungrab_server_checked(c)));
  xcb_disconnect(c);
  return refused;
}

ServerAutoRepeat::ServerAutoRepeat(unsigned delay_ms, unsigned interval_ms) : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  XKeyboardState state;
  XGetKeyboardControl(display_, &state);
  was_on_ = state.global_auto_repeat == AutoRepeatModeOn;
  if (!XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &old_delay_, &old_interval_)) return;
  XAutoRepeatOn(display_);
  ok_ = XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms, interval_ms);
  XSync(display_, False);
}

ServerAutoRepeat::~ServerAutoRepeat() {
  if (!display_) return;
  if (ok_) XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, old_delay_, old_interval_);
  if (!was_on_) XAutoRepeatOff(display_);
  XSync(display_, False);
  XCloseDisplay(display_);
}

}  // namespace orvak::test
