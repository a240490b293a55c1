#pragma once
// Finds a mapped top-level window of the X server by its position, as a page reports it
// (window.screenX/Y): without a window manager the shell's windows are the root's children.

struct _XDisplay;

namespace orvak::test {

// The window at (x, y) at least `min_width` wide, or 0.
unsigned long toplevel_at(_XDisplay* display, int x, int y, int min_width = 0);

}  // namespace orvak::test
