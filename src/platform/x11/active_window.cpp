#include "platform/x11/active_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include "platform/x11/display.h"

namespace orvak::platform::x11 {
namespace {

std::optional<long> read_cardinal(Display* d, Window window, const char* name, Atom type) {
  Atom property = XInternAtom(d, name, True);
  if (property == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(d, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      actual == type && format == 32 && count == 1 && data)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

WindowKind read_kind(Display* d, Window window) {
  Atom property = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  if (property == None) return WindowKind::Normal;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  WindowKind kind = WindowKind::Normal;
  if (XGetWindowProperty(d, window, property, 0, 16, False, XA_ATOM, &actual, &format, &count, &after, &data) ==
          Success &&
      actual == XA_ATOM && format == 32 && data) {
    Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    const auto* types = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (static_cast<Atom>(types[i]) == desktop) kind = WindowKind::Desktop;
      if (static_cast<Atom>(types[i]) == dock) kind = WindowKind::Dock;
    }
  }
  if (data) XFree(data);
  return kind;
}

bool has_property(Display* d, Window window, const char* name) {
  Atom property = XInternAtom(d, name, True);
  if (property == None) return false;
  int count = 0;
  Atom* atoms = XListProperties(d, window, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || atoms[i] == property;
  if (atoms) XFree(atoms);
  return found;
}

// Without a window manager that names the active window, the X server's own input focus says
// where keys go. The focus may sit on an inner window of the application; its top-level window
// (a child of the root) is the one that carries the client's properties.
std::optional<Window> focused_top_level(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
  Window window = focus;
  for (;;) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root_return, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
}

// Whether `inner` is `outer` or lies inside it.
bool within(Display* d, Window inner, Window outer) {
  const Window root = DefaultRootWindow(d);
  for (Window window = inner; window != None && window != root;) {
    if (window == outer) return true;
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    window = parent;
  }
  return false;
}

// The innermost window under the pointer.
Window window_under_pointer(Display* d) {
  Window window = DefaultRootWindow(d);
  for (;;) {
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, window, &root_return, &child, &root_x, &root_y, &x, &y, &mask) || child == None)
      return window;
    window = child;
  }
}

}  // namespace

bool keys_reach(std::uint64_t target) {
  auto opened = open_display();
  if (!opened) return true;
  DisplayPtr display = std::move(opened).value();
  Display* d = display.get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None) return false;  // keys are thrown away
  // The root (or PointerRoot) as the focus: keys go to the window under the pointer.
  if (focus == PointerRoot || focus == DefaultRootWindow(d)) focus = window_under_pointer(d);
  const auto window = static_cast<Window>(target);
  if (within(d, focus, window)) return true;
  // The focus on a window around it (a frame of the window manager): keys go to the window
  // under the pointer when it lies inside the focus.
  return within(d, window, focus) && within(d, window_under_pointer(d), window);
}

std::optional<ActiveWindow> active_window() {
  auto opened = open_display();
  if (!opened) return std::nullopt;
  DisplayPtr display = std::move(opened).value();
  Display* d = display.get();
  std::optional<long> window;
  if (has_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW")) {
    // A window manager that says no window is active is believed.
    window = read_cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  } else if (auto focused = focused_top_level(d)) {
    window = static_cast<long>(*focused);
  }
  if (!window || *window == 0) return std::nullopt;
  ActiveWindow active;
  active.window = static_cast<std::uint64_t>(*window);
  if (auto pid = read_cardinal(d, static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL))
    active.pid = static_cast<std::int32_t>(*pid);
  active.kind = read_kind(d, static_cast<Window>(*window));
  return active;
}

}  // namespace orvak::platform::x11
