#include "tests/support/x11_property.h"

#include <X11/Xlib.h>

namespace orvak::test {

std::optional<std::string> x11_window_property(unsigned long window, const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      type != None && data)
    out = std::string(reinterpret_cast<char*>(data), items * (format / 8));
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

bool x11_window_viewable(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes attrs;
  const bool viewable = XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable;
  XCloseDisplay(d);
  return viewable;
}

std::optional<X11Rect> x11_window_rect(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<X11Rect> out;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth) &&
      XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child))
    out = X11Rect{x, y, static_cast<int>(width), static_cast<int>(height)};
  XCloseDisplay(d);
  return out;
}

bool x11_move_window(unsigned long window, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XMoveWindow(d, window, x, y);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool x11_raise_window(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XRaiseWindow(d, window);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool x11_stacked_above(unsigned long upper, unsigned long lower) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int upper_at = -1, lower_at = -1;
  // Children come bottom first.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == upper) upper_at = static_cast<int>(i);
      if (children[i] == lower) lower_at = static_cast<int>(i);
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

std::optional<X11Rect> x11_screen_rect() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  const X11Rect out{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  XCloseDisplay(d);
  return out;
}

X11Frame::X11Frame(unsigned long window, X11Rect frame, int inset_x, int inset_y) : window_(window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  frame_ = XCreateSimpleWindow(d, DefaultRootWindow(d), frame.x, frame.y, static_cast<unsigned>(frame.width),
                               static_cast<unsigned>(frame.height), 0, 0, 0);
  // Should this connection end first, the client goes back to the root instead of dying with the frame.
  XAddToSaveSet(d, window);
  XReparentWindow(d, window, frame_, inset_x, inset_y);
  XMapWindow(d, frame_);
  XSync(d, False);
}

X11Frame::~X11Frame() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  if (frame_) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XReparentWindow(d, window_, DefaultRootWindow(d), x, y);
    XRemoveFromSaveSet(d, window_);
    XDestroyWindow(d, frame_);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace orvak::test
