/*
 * Asks the X server about windows and changes them for tests, mostly over a connection opened and
 * closed within the call, so the free functions share no state of their own. X11Frame differs: it
 * keeps its connection, because the frame window lives only as long as that. x11_focus_report
 * joins the environment, the input focus, the announced active window and the held keys into one
 * line, with x11_describe_window borrowing its connection to name the windows.
 */
#include "tests/support/x11_property.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvak::test {

std::optional<std::string> x11_window_property(unsigned long window, const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  // The length 1024 counts 32-bit units, so at most 4096 bytes come back. A property that isn't
  // set still returns Success, with type None, hence the extra check.
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      type != None && data)
    out = std::string(reinterpret_cast<char*>(data), items * (format / 8));
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

bool x11_window_viewable(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes attrs;
  // IsViewable means that the window and its ancestors are all mapped; a mapped window in an
  // unmapped frame doesn't count.
  const bool viewable = XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable;
  XCloseDisplay(d);
  return viewable;
}

std::optional<X11Rect> x11_window_rect(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<X11Rect> out;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  // XGetGeometry gives a position relative to the parent, so the second call replaces x and y with
  // the place of the window's origin on the root. The size leaves out the border.
  if (XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth) &&
      XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child))
    out = X11Rect{x, y, static_cast<int>(width), static_cast<int>(height)};
  XCloseDisplay(d);
  return out;
}

bool x11_move_window(unsigned long window, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XMoveWindow(d, window, x, y);
  // Waits until the server has handled the request; a window manager may still alter or delay the
  // move.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool x11_raise_window(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XRaiseWindow(d, window);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// Compares places among the root's direct children only: a window reparented into a frame isn't
// found there and gives false. With children {7, 9}, 9 is above 7.
bool x11_stacked_above(unsigned long upper, unsigned long lower) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int upper_at = -1, lower_at = -1;
  // Children come bottom first.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == upper) upper_at = static_cast<int>(i);
      if (children[i] == lower) lower_at = static_cast<int>(i);
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

std::optional<X11Rect> x11_screen_rect() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  const X11Rect out{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  XCloseDisplay(d);
  return out;
}

X11Frame::X11Frame(unsigned long window, X11Rect frame, int inset_x, int inset_y) : window_(window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Stays open for the object's life, since closing the connection would destroy the frame.
  display_ = d;
  frame_ = XCreateSimpleWindow(d, DefaultRootWindow(d), frame.x, frame.y, static_cast<unsigned>(frame.width),
                               static_cast<unsigned>(frame.height), 0, 0, 0);
  // Should this connection end first, the client goes back to the root instead of dying with the frame.
  XAddToSaveSet(d, window);
  XReparentWindow(d, window, frame_, inset_x, inset_y);
  XMapWindow(d, frame_);
  XSync(d, False);
}

X11Frame::~X11Frame() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  if (frame_) {
    int x = 0, y = 0;
    ::Window child = 0;
    // The client's root position is read while it is still inside the frame, so it keeps its place
    // on screen: a frame at 100,50 with inset 5,20 gives 105,70. It must leave before
    // XDestroyWindow, which destroys children too.
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XReparentWindow(d, window_, DefaultRootWindow(d), x, y);
    XRemoveFromSaveSet(d, window_);
    XDestroyWindow(d, frame_);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

namespace {

std::optional<long> cardinal_of(Display* d, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  // Xlib hands over format 32 data as an array of long, even where long has 64 bits, hence the
  // cast. Another type or format, or an empty property, gives nothing.
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      actual == type && format == 32 && count == 1 && data)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

// The kernel separates the arguments in cmdline with NUL bytes, shown here as spaces. Text over
// 160 bytes is cut and gets "...". A process that has ended leaves nothing to read.
std::string program_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto& c : line)
    if (c == '\0') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > 160) line = line.substr(0, 160) + "...";
  return line.empty() ? "(gone)" : line;
}

std::string hex(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

}  // namespace

std::string x11_describe_window(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  // None and PointerRoot are special focus values, not windows, so they are answered before any
  // query.
  if (window == None) return "none";
  if (window == PointerRoot) return "PointerRoot";
  const Window root = DefaultRootWindow(d);
  if (window == root) return "the root window";
  // The client's properties are on its top-level window (a child of the root).
  Window top = window;
  for (;;) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, top, &root_return, &parent, &children, &count)) return "window " + hex(window) + " (gone)";
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    top = parent;
  }
  std::string out = "window " + hex(window) + " (top " + hex(top);
  char* name = nullptr;
  if (XFetchName(d, top, &name) && name) {
    out += " \"" + std::string(name) + "\"";
    XFree(name);
  }
  // Appended piece by piece: GCC 12 at -O3 misreads " " + name as an overlapping copy.
  if (auto pid = cardinal_of(d, top, "_NET_WM_PID", XA_CARDINAL)) {
    out += ", pid ";
    out += std::to_string(*pid);
    if (*pid == static_cast<long>(getpid())) {
      out += " (this program)";
    } else {
      out += ' ';
      out += program_of(*pid);
    }
  } else {
    out += ", no pid";
  }
  return out + ")";
}

void x11_release_keys_down() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  char keymap[32] = {0};
  XQueryKeymap(d, keymap);
  // The keymap holds one bit per keycode: code 50 is bit 2 of byte 6. The loop starts at 8, the
  // lowest keycode X allows. XTest makes the server treat the releases as real key input.
  for (int code = 8; code < 256; ++code)
    if (keymap[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

std::string x11_focus_report() {
  const char* name = std::getenv("DISPLAY");
  std::string out = "display " + std::string(name ? name : "(unset)");
  const char* seat = std::getenv("CTEST_RESOURCE_GROUP_0_X11_INPUT");
  out += seat ? " (seat " + std::string(seat) + ")" : " (no seat)";
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out + ": cannot be opened";
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  out += "; input focus: " + x11_describe_window(d, focus);
  if (auto active = cardinal_of(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW))
    out += "; announced active window: " + x11_describe_window(d, static_cast<unsigned long>(*active));
  else
    out += "; no active window announced";
  // A key left down (a modifier a test pressed and never released) turns typed text into chords.
  char keymap[32] = {0};
  XQueryKeymap(d, keymap);
  std::string down;
  for (int code = 8; code < 256; ++code) {
    if (!(keymap[code / 8] & (1 << (code % 8)))) continue;
    // Looks up the first group without Shift, so the name doesn't depend on which modifiers are
    // down. A code with no symbol shows as "?" with its number.
    const char* key = XKeysymToString(XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0));
    if (!down.empty()) down += ' ';
    down += key ? key : "?";
    down += '(';
    down += std::to_string(code);
    down += ')';
  }
  out += "; keys down: ";
  out += down.empty() ? std::string("none") : down;
  XCloseDisplay(d);
  return out;
}

}  // namespace orvak::test
