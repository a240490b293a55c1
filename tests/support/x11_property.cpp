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

}  // namespace orvak::test
