#pragma once
// Reads a property of an X window the way another client (a window manager) sees it.

#include <optional>
#include <string>

namespace orvak::test {

// The property's bytes; none when the window has no such property or cannot be read.
std::optional<std::string> x11_window_property(unsigned long window, const char* name);

// Whether the window is mapped and viewable, as another client sees it.
bool x11_window_viewable(unsigned long window);

// The window's rectangle on the root window, as the X server has it.
struct X11Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const X11Rect&) const = default;
};
std::optional<X11Rect> x11_window_rect(unsigned long window);
// Moves the window as another client (a user's drag without a window manager) would.
bool x11_move_window(unsigned long window, int x, int y);

}  // namespace orvak::test
