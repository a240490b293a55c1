#include "tests/support/xtest_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvak::test {

XTestKeys::XTestKeys() : display_(XOpenDisplay(nullptr)) {}

XTestKeys::~XTestKeys() {
  if (display_) XCloseDisplay(display_);
}

void XTestKeys::key(std::uint32_t keysym, bool down) {
  if (!display_) return;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  XSync(display_, False);
}

void XTestKeys::press(std::uint32_t keysym) { key(keysym, true); }
void XTestKeys::release(std::uint32_t keysym) { key(keysym, false); }
void XTestKeys::tap(std::uint32_t keysym) {
  press(keysym);
  release(keysym);
}

void XTestKeys::button(int button, bool down) {
  if (!display_) return;
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(display_, False);
}

namespace {
int grab_error = 0;
int note_error(Display*, XErrorEvent* event) {
  grab_error = event->error_code;
  return 0;
}
}  // namespace

bool XTestKeys::grabbed_elsewhere(std::uint32_t keysym, unsigned mask) {
  if (!display_) return false;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  Window root = DefaultRootWindow(display_);
  XSync(display_, False);
  grab_error = 0;
  auto previous = XSetErrorHandler(note_error);
  XGrabKey(display_, code, mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  const bool refused = grab_error == BadAccess;
  if (!refused) XUngrabKey(display_, code, mask, root);
  XSync(display_, False);
  XSetErrorHandler(previous);
  return refused;
}

}  // namespace orvak::test
