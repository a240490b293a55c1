#include "desktop_shell/x11_window.h"

#include <gdk/gdkx.h>

#include <atomic>

namespace orvak::desktop_shell {
namespace {

std::atomic<void (*)()> connection_lost{nullptr};

int x_io_error(Display*) {
  if (auto lost = connection_lost.load()) lost();
  return 0;  // not reached; Xlib ends the process if it were
}

}  // namespace

unsigned long x11_window_id(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return GDK_WINDOW_XID(window);
}

void on_x11_connection_lost(void (*lost)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  connection_lost.store(lost);
  // After GDK opened its display: GDK installs its own handler there, which ends the process.
  XSetIOErrorHandler(x_io_error);
}

}  // namespace orvak::desktop_shell
