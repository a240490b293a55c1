/*
 * Hands out self-closing Xlib connections, a new one per call, after a one-time setup that logs X
 * protocol errors at debug level.
 */
#include "platform/x11/display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "log/log.h"

namespace orvak::platform::x11 {
namespace {

constexpr std::string_view kTarget = "tilvo_app_lib::x11";

int log_x_error(Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof text);
  log::debug(kTarget, "X error ignored: {} (request {}, resource 0x{:x})", text,
             static_cast<int>(event->request_code), event->resourceid);
  return 0;
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* display) const {
  if (display) XCloseDisplay(display);
}

Result<DisplayPtr> open_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Xlib wants its thread support set up before its other calls, so this precedes the first
    // XOpenDisplay here.
    XInitThreads();
    XSetErrorHandler(log_x_error);
  });
  // Read only for the error text; XOpenDisplay(nullptr) looks DISPLAY up itself. An empty value is
  // reported as not set.
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    return fail(name && *name ? std::string("Cannot open X display ") + name
                              : std::string("Cannot open X display: DISPLAY is not set"));
  }
  return DisplayPtr(display);
}

}  // namespace orvak::platform::x11
