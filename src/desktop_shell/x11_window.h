#pragma once
// The X window behind a GDK window. Kept apart so that Xlib's macros stay out of the shell.

#include <gdk/gdk.h>

namespace orvak::desktop_shell {

// 0 when the window is not an X11 window.
unsigned long x11_window_id(GdkWindow* window);

}  // namespace orvak::desktop_shell
