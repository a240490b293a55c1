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
// Raises the window above its siblings as another client would.
bool x11_raise_window(unsigned long window);
// Whether `upper` is stacked above `lower` among the root window's children (both must be
// top-level windows; without a window manager GTK's windows are).
bool x11_stacked_above(unsigned long upper, unsigned long lower);
// The root window's rectangle: the whole screen.
std::optional<X11Rect> x11_screen_rect();

// Where keys go now, for a failed wait for typed text to say why: the display, the window that
// holds the X input focus and the active window the root announces, each with its top-level
// window's name and the process behind it ("window 0x200001 (top 0x200001 "title", pid 123
// orvak)"), or "none".
std::string x11_focus_report();
// Sends the release of every key the X server has down. A key pressed through XTest stays down
// after its client is gone, so a program that ended between a press and its release (a failed
// assertion, a crash, a killed desktop) would leave it held for the next program on the display.
void x11_release_keys_down();
// One window so described, on an open display (a Display*); empty for None.
std::string x11_describe_window(void* display, unsigned long window);

// A window manager's frame around a client window for as long as it lives: the window is
// reparented into a new top-level window at `frame`, its content at (`inset_x`, `inset_y`) in
// it, as a reparenting window manager does; at the end it goes back to the root window.
class X11Frame {
public:
  X11Frame(unsigned long window, X11Rect frame, int inset_x, int inset_y);
  ~X11Frame();
  X11Frame(const X11Frame&) = delete;
  X11Frame& operator=(const X11Frame&) = delete;
  bool ok() const { return frame_ != 0; }

private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long frame_ = 0;
};

}  // namespace orvak::test
