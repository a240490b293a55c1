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

}  // namespace

std::optional<ActiveWindow> active_window() {
  auto opened = open_display();
  if (!opened) return std::nullopt;
  DisplayPtr display = std::move(opened).value();
  Display* d = display.get();
  auto window = read_cardinal(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!window || *window == 0) return std::nullopt;
  ActiveWindow active;
  active.window = static_cast<std::uint64_t>(*window);
  if (auto pid = read_cardinal(d, static_cast<Window>(*window), "_NET_WM_PID", XA_CARDINAL))
    active.pid = static_cast<std::int32_t>(*pid);
  active.kind = read_kind(d, static_cast<Window>(*window));
  return active;
}

}  // namespace orvak::platform::x11
