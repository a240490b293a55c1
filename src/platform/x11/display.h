#pragma once
// One Xlib connection per user of the display. Xlib connections are not shared between
// threads here: the selection owner keeps its own on its own thread, the keyboard its own.
// Callers outside this folder never see Xlib types.

#include <memory>
#include <string>

#include "utils/result.h"

struct _XDisplay;

namespace orvak::platform::x11 {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// Opens the display named by $DISPLAY; a readable text when it cannot. Installs, once per
// process, an X error handler that logs instead of ending the process: a client that vanishes
// mid-transfer must not take us down with it.
Result<DisplayPtr> open_display();

}  // namespace orvak::platform::x11
