/*
 * Scans the root window's direct children, from the bottom of the stack up, for a viewable one
 * whose corner is exactly at the given point.
 */
#include "tests/desktop_shell/x11_toplevel.h"

#include <X11/Xlib.h>

namespace orvak::test {

unsigned long toplevel_at(Display* display, int x, int y, int min_width) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    XWindowAttributes a{};
    // These coordinates are relative to the parent, here the root.
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.x == x && a.y == y && a.width >= min_width)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace orvak::test
