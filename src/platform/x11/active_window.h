#pragma once
// The window that has the keyboard focus, as the window manager announces it
// (_NET_ACTIVE_WINDOW on the root window), or as the X server's input focus says when no
// window manager announces one, and the process behind it (_NET_WM_PID).

#include <cstdint>
#include <optional>

namespace orvak::platform::x11 {

// What the window manager says the window is (_NET_WM_WINDOW_TYPE): the desktop and the panels
// take no text; everything else may.
enum class WindowKind { Normal, Desktop, Dock };

struct ActiveWindow {
  std::uint64_t window = 0;
  std::optional<std::int32_t> pid;  // none when the client does not say
  WindowKind kind = WindowKind::Normal;
  bool operator==(const ActiveWindow&) const = default;
};

// None when no window is active (the window manager says none, or without one no window holds
// the X input focus) or there is no display.
std::optional<ActiveWindow> active_window();

// Whether keys typed now would reach `window` (a top-level window, as active_window names it):
// the X input focus is on it or inside it, or, while the focus follows the pointer, the pointer
// is over it. A window manager may name a window active while the keys go elsewhere (its own
// window while it moves one, or no window at all). True when there is no display to ask.
bool keys_reach(std::uint64_t window);

}  // namespace orvak::platform::x11
