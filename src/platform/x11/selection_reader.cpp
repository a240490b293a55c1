#include "platform/x11/selection_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <climits>
#include <set>

#include "platform/x11/display.h"
#include "utils/utf8.h"
#include "platform/x11/keyboard.h"

namespace orvak::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Targets that describe the selection or act on it rather than hold its contents.
const std::set<std::string> kMetaTargets = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                            "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

std::size_t item_size(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

class Reader {
public:
  explicit Reader(std::string* error) : display_(open_display(error)) {
    if (!display_) return;
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    property_ = XInternAtom(d, "_ORVAK_SELECTION", False);
  }
  ~Reader() {
    if (display_ && window_) XDestroyWindow(display_.get(), window_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* d() const { return display_.get(); }

  std::string atom_name(Atom atom) {
    char* name = XGetAtomName(d(), atom);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
  }

  std::optional<SelectionEntry> convert(Atom selection, Atom target, const ReadOptions& options) {
    XDeleteProperty(d(), window_, property_);
    XConvertSelection(d(), selection, target, property_, window_, CurrentTime);
    XFlush(d());
    auto deadline = Clock::now() + options.timeout;
    XEvent event;
    if (!wait_for(deadline, &event, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_;
        }))
      return std::nullopt;
    if (event.xselection.property == None) return std::nullopt;

    SelectionEntry entry;
    entry.target = atom_name(target);
    Atom type = 0;
    if (!take_property(&type, &entry.format, &entry.bytes, options.max_entry_bytes)) return std::nullopt;
    if (type == XInternAtom(d(), "INCR", False)) {
      entry.bytes.clear();
      for (;;) {
        // Each new piece arrives as a new value of the property.
        deadline = Clock::now() + options.timeout;
        if (!wait_for(deadline, &event, [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == window_ &&
                     e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
            }))
          return std::nullopt;
        std::string piece;
        if (!take_property(&type, &entry.format, &piece, options.max_entry_bytes)) return std::nullopt;
        if (piece.empty()) break;
        entry.bytes += piece;
        if (entry.bytes.size() > options.max_entry_bytes) return std::nullopt;
      }
    }
    entry.type = atom_name(type);
    return entry;
  }

  Window window() const { return window_; }

private:
  template <class Pred>
  bool wait_for(Clock::time_point deadline, XEvent* out, Pred pred) {
    for (;;) {
      while (XPending(d()) > 0) {
        XNextEvent(d(), out);
        if (pred(*out)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d()), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  // Reads and deletes the property; false when it is missing or too large.
  bool take_property(Atom* type, int* format, std::string* bytes, std::size_t cap) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(d(), window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, type,
                                    format, &count, &after, &data);
    if (status != Success || *type == None) {
      if (data) XFree(data);
      return false;
    }
    std::size_t size = count * item_size(*format);
    bool fits = size <= cap;
    if (fits && data) bytes->assign(reinterpret_cast<const char*>(data), size);
    if (data) XFree(data);
    XFlush(d());
    return fits;
  }

  DisplayPtr display_;
  Window window_ = 0;
  Atom property_ = 0;
};

std::string latin1_to_utf8(const std::string& latin1) {
  std::u32string cps;
  for (unsigned char c : latin1) cps.push_back(c);
  return orvak::utf8::encode(cps);
}

// The content targets the owner lists, in its order, each once.
std::vector<std::pair<Atom, std::string>> list_targets(Reader& reader, Atom sel, const ReadOptions& options) {
  std::vector<std::pair<Atom, std::string>> out;
  if (XGetSelectionOwner(reader.d(), sel) == None) return out;
  auto targets = reader.convert(sel, XInternAtom(reader.d(), "TARGETS", False), options);
  if (!targets || targets->format != 32) return out;
  const auto* atoms = reinterpret_cast<const long*>(targets->bytes.data());
  std::size_t n = targets->bytes.size() / sizeof(long);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = reader.atom_name(static_cast<Atom>(atoms[i]));
    if (name.empty() || kMetaTargets.count(name) || !seen.insert(name).second) continue;
    out.emplace_back(static_cast<Atom>(atoms[i]), std::move(name));
  }
  return out;
}

}  // namespace

std::optional<SelectionContents> read_selection(const std::string& selection, ReadOptions options,
                                                std::string* error) {
  Reader reader(error);
  if (!reader.ok()) return std::nullopt;
  Atom sel = XInternAtom(reader.d(), selection.c_str(), False);
  SelectionContents contents;
  for (const auto& [atom, name] : list_targets(reader, sel, options))
    if (auto entry = reader.convert(sel, atom, options)) contents.push_back(std::move(*entry));
  return contents;
}

std::vector<std::string> read_selection_targets(const std::string& selection, ReadOptions options) {
  Reader reader(nullptr);
  std::vector<std::string> names;
  if (!reader.ok()) return names;
  for (auto& [atom, name] : list_targets(reader, XInternAtom(reader.d(), selection.c_str(), False), options))
    names.push_back(std::move(name));
  return names;
}

std::optional<SelectionEntry> read_selection_target(const std::string& selection, const std::string& target,
                                                    ReadOptions options) {
  Reader reader(nullptr);
  if (!reader.ok()) return std::nullopt;
  Atom sel = XInternAtom(reader.d(), selection.c_str(), False);
  if (XGetSelectionOwner(reader.d(), sel) == None) return std::nullopt;
  return reader.convert(sel, XInternAtom(reader.d(), target.c_str(), False), options);
}

std::optional<std::string> read_selection_text(const std::string& selection, ReadOptions options) {
  if (auto entry = read_selection_target(selection, "UTF8_STRING", options)) return entry->bytes;
  if (auto entry = read_selection_target(selection, "STRING", options)) return latin1_to_utf8(entry->bytes);
  return std::nullopt;
}

}  // namespace orvak::platform::x11
