#pragma once
// The X window behind a GDK window, and the loss of the X connection. Kept apart so that
// Xlib's macros stay out of the shell.

#include <gdk/gdk.h>

namespace orvak::desktop_shell {

// 0 when the window is not an X11 window.
unsigned long x11_window_id(GdkWindow* window);

// Runs `lost` when the connection to the X server breaks (the server ended or the session
// closed), on the thread that noticed, instead of Xlib's and GDK's end of the process. `lost`
// must not return: Xlib cannot go on after such an error. Nothing happens off X11.
void on_x11_connection_lost(void (*lost)());

}  // namespace orvak::desktop_shell
