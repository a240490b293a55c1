#include "desktop_shell/x11_window.h"

#include <gdk/gdkx.h>

namespace orvak::desktop_shell {

unsigned long x11_window_id(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return GDK_WINDOW_XID(window);
}

}  // namespace orvak::desktop_shell
