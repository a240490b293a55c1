#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include "notetaker/detect_sys/detect_sys.h"
#include "platform/x11/display.h"
#include "utils/utf8.h"

namespace orvak::notetaker::detect_sys {
namespace {

constexpr std::size_t kTitleUnits = 511;  // a 512-unit buffer with its terminator

// A property's items (format 32 as longs, format 8 as bytes); none when the window lacks it.
struct Property {
  std::vector<unsigned char> bytes;
  std::vector<long> longs;
};

std::optional<Property> read_property(Display* d, Window w, Atom property, Atom type) {
  if (property == None) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<Property> out;
  if (data && actual == type) {
    out.emplace();
    if (format == 32) out->longs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (format == 8) out->bytes.assign(data, data + count);
  }
  if (data) XFree(data);
  return out;
}

std::string legacy_title(Display* d, Window w) {
  XTextProperty text{};
  if (!XGetWMName(d, w, &text) || !text.value) return {};
  std::string title;
  char** list = nullptr;
  int n = 0;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && list) {
    if (n > 0 && list[0]) title = list[0];
    XFreeStringList(list);
  }
  XFree(text.value);
  return title;
}

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto name = read_property(d, w, XInternAtom(d, "_NET_WM_NAME", True), utf8); name && !name->bytes.empty())
    return std::string(name->bytes.begin(), name->bytes.end());
  return legacy_title(d, w);
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A managed client counts unless the window manager withdrew it (iconic windows count); one
// without a WM_STATE counts while it is mapped.
bool counts(Display* d, Window w) {
  Atom wm_state = XInternAtom(d, "WM_STATE", True);
  if (auto state = read_property(d, w, wm_state, wm_state); state && !state->longs.empty())
    return state->longs[0] != WithdrawnState;
  return viewable(d, w);
}

std::vector<Window> top_level_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  if (auto clients = read_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", True), XA_WINDOW))
    return {clients->longs.begin(), clients->longs.end()};
  // No window manager: the root's children, bottom to top.
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, root, &root_back, &parent, &children, &n) && children) out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

}  // namespace

std::string capped_title(std::string_view title) {
  std::string valid = utils::utf8::lossy(title);
  std::size_t units = 0, i = 0;
  while (i < valid.size()) {
    char32_t cp = 0;
    const std::size_t n = utils::utf8::decode_at(valid, i, cp);
    const std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > kTitleUnits) break;
    units += need;
    i += n;
  }
  valid.resize(i);
  return valid;
}

std::vector<std::string> X11WindowTitles::list() {
  auto opened = platform::x11::open_display();
  if (!opened) return {};
  platform::x11::DisplayPtr display = std::move(opened).value();
  Display* d = display.get();
  std::vector<std::string> titles;
  for (Window w : top_level_windows(d)) {
    if (!counts(d, w)) continue;
    std::string title = capped_title(window_title(d, w));
    if (!title.empty()) titles.push_back(std::move(title));
  }
  return titles;
}

}  // namespace orvak::notetaker::detect_sys
