/*
 * Fetches selection contents from whichever client owns them, over a display connection opened for
 * the one read. Reader sends conversion requests to a hidden window and keeps them in a list;
 * wait() pumps events until each request is answered or the deadline passes. read_all() first asks
 * every owner for its list of targets, and its callback then asks for each content target on that
 * list, so one wait covers both rounds. The single-target and text reads skip the list and ask
 * directly. Only after wait() returns are the entries gathered from the requests.
 */
#include "platform/x11/selection_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status
#include <poll.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/x11/display.h"
#include "utils/utf8.h"

namespace orvak::platform::x11 {
namespace {

// Targets that describe the selection or act on it rather than hold its contents.
const std::set<std::string> kMetaTargets = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                            "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// Bytes per item in client memory, not on the wire: Xlib hands out format 32 as an array of long,
// which takes 8 bytes an item on 64-bit Linux.
std::size_t item_size(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

// One conversion asked of an owner, answered into a property of its own.
struct Request {
  // Goes from waiting straight to answered, or through incremental when the owner sends the value
  // in pieces. Refusals and failures also end as answered, with no entry.
  enum class State { waiting, incremental, answered };
  std::size_t read = 0;  // which selection of the read
  Atom selection = 0;
  Atom target = 0;
  Atom property = 0;
  bool is_list = false;  // the owner's list of targets
  State state = State::waiting;
  std::optional<SelectionEntry> entry;  // none when refused, unreadable or too large
};

class Reader {
public:
  Reader(DisplayPtr display, std::size_t max_entry_bytes)
      : display_(std::move(display)), max_entry_bytes_(max_entry_bytes) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // Needed for pieces, which show up only as PropertyNotify; SelectionNotify arrives without any
    // mask.
    XSelectInput(d, window_, PropertyChangeMask);
  }
  // The body runs before the members are destroyed, so the connection is still open here.
  ~Reader() { XDestroyWindow(display_.get(), window_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Display* d() const { return display_.get(); }

  std::string atom_name(Atom atom) {
    char* name = XGetAtomName(d(), atom);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
  }
  Atom atom(const std::string& name) { return XInternAtom(d(), name.c_str(), False); }

  // Asks the owner of `selection` for `target`; the answer is awaited by wait().
  void ask(std::size_t read, Atom selection, Atom target, bool is_list) {
    Request request;
    request.read = read;
    request.selection = selection;
    request.target = target;
    // The number is the request's index in `requests`, so answers under way at the same time can't
    // overwrite each other.
    request.property = atom("_ORVAK_SELECTION_" + std::to_string(requests.size()));
    request.is_list = is_list;
    XDeleteProperty(d(), window_, request.property);
    XConvertSelection(d(), selection, target, request.property, window_, CurrentTime);
    // May move the whole list: a reference into `requests` must not be held across ask().
    requests.push_back(request);
  }

  // Takes answers until every request has one or the deadline passes. `on_answer` runs for
  // each answered request and may ask for more.
  void wait(ReadDeadline& deadline, const std::function<void(std::size_t)>& on_answer) {
    XFlush(d());
    while (pending()) {
      // The queue is drained before polling because Xlib may already have read events off the
      // socket, and poll() would not wake for those.
      while (pending() && XPending(d()) > 0) {
        XEvent event;
        XNextEvent(d(), &event);
        heard_ = false;
        auto answered = handle(event);
        if (heard_) deadline.heard();
        if (answered) {
          on_answer(*answered);
          XFlush(d());
        }
      }
      if (!pending()) break;
      auto left = deadline.left().count();
      // Must stop here, since poll() takes a negative timeout as waiting forever.
      if (left <= 0) break;
      pollfd fd{ConnectionNumber(d()), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  std::vector<Request> requests;

private:
  // False for an empty list too, so wait() returns at once when nothing was asked.
  bool pending() const {
    for (const auto& r : requests)
      if (r.state != Request::State::answered) return true;
    return false;
  }

  // The request an event answers or carries on, when it was the last step of it.
  std::optional<std::size_t> handle(const XEvent& event) {
    if (event.type == SelectionNotify && event.xselection.requestor == window_) {
      const XSelectionEvent& e = event.xselection;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        Request& r = requests[i];
        if (r.state != Request::State::waiting || r.selection != e.selection) continue;
        // A refusal names no property: it is told apart by its target.
        if (e.property == None ? r.target != e.target : r.property != e.property) continue;
        heard_ = true;
        return answer(i, e.property != None);
      }
      return std::nullopt;
    }
    // Our own deletions also raise PropertyNotify, hence the check for a new value. The write of
    // an INCR announcement is passed over as well: its request is still waiting until the
    // SelectionNotify comes.
    if (event.type == PropertyNotify && event.xproperty.window == window_ &&
        event.xproperty.state == PropertyNewValue) {
      for (std::size_t i = 0; i < requests.size(); ++i) {
        Request& r = requests[i];
        if (r.state == Request::State::incremental && r.property == event.xproperty.atom) {
          heard_ = true;
          return next_piece(i);
        }
      }
    }
    return std::nullopt;
  }

  std::optional<std::size_t> answer(std::size_t i, bool given) {
    Request& r = requests[i];
    // Set first, so that each early return below leaves the request finished without an entry.
    r.state = Request::State::answered;
    if (!given) return i;
    SelectionEntry entry;
    entry.target = atom_name(r.target);
    Atom type = 0;
    if (!take_property(r.property, &type, &entry.format, &entry.bytes)) return i;
    if (type == atom("INCR")) {
      // Deleting the announcement asked for the first piece; each arrives as a new value.
      entry.bytes.clear();
      r.entry = std::move(entry);
      r.state = Request::State::incremental;
      return std::nullopt;
    }
    entry.type = atom_name(type);
    r.entry = std::move(entry);
    return i;
  }

  // Appends one piece. An empty piece ends the transfer, while a missing or oversized one drops
  // everything gathered so far.
  std::optional<std::size_t> next_piece(std::size_t i) {
    Request& r = requests[i];
    Atom type = 0;
    std::string piece;
    if (!take_property(r.property, &type, &r.entry->format, &piece)) {
      r.entry.reset();
      r.state = Request::State::answered;
      return i;
    }
    if (piece.empty()) {
      r.state = Request::State::answered;
      return i;
    }
    r.entry->bytes += piece;
    r.entry->type = atom_name(type);
    // take_property() limits each piece alone; this limits their sum. With a limit of 1000 bytes,
    // two pieces of 600 both pass there, but 1200 fails here.
    if (r.entry->bytes.size() > max_entry_bytes_) {
      r.entry.reset();
      r.state = Request::State::answered;
      return i;
    }
    return std::nullopt;
  }

  // Reads and deletes a property; false when it is missing or too large.
  bool take_property(Atom property, Atom* type, int* format, std::string* bytes) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units and is large enough to get the whole value at once; the
    // server deletes the property only when nothing is left unread. An empty property still has a
    // type, which tells it from a missing one.
    int status = XGetWindowProperty(d(), window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, type, format,
                                    &count, &after, &data);
    if (status != Success || *type == None) {
      if (data) XFree(data);
      return false;
    }
    std::size_t size = count * item_size(*format);
    bool fits = size <= max_entry_bytes_;
    if (fits && data) bytes->assign(reinterpret_cast<const char*>(data), size);
    if (data) XFree(data);
    // The deletion is what asks an INCR owner for its next piece, so it must not linger in the
    // output buffer.
    XFlush(d());
    return fits;
  }

  DisplayPtr display_;
  std::size_t max_entry_bytes_;
  bool heard_ = false;  // the event just handled came from an owner
  Window window_ = 0;
};

std::string latin1_to_utf8(const std::string& latin1) {
  std::u32string cps;
  // The bytes must be read as unsigned: 0xE9 has to become U+00E9, not a sign-extended value.
  for (unsigned char c : latin1) cps.push_back(c);
  return orvak::utils::utf8::encode(cps);
}

Result<std::unique_ptr<Reader>> open_reader(const ReadOptions& options) {
  auto display = open_display();
  if (!display) return fail(display.error());
  return std::make_unique<Reader>(std::move(display).value(), options.max_entry_bytes);
}

// The content targets of a list of targets, in its order, each once.
std::vector<Atom> content_targets(Reader& reader, const SelectionEntry& list) {
  std::vector<Atom> out;
  // Atoms come only as format 32; anything else counts as an empty list.
  if (list.format != 32) return out;
  const auto* atoms = reinterpret_cast<const long*>(list.bytes.data());
  std::size_t n = list.bytes.size() / sizeof(long);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = reader.atom_name(static_cast<Atom>(atoms[i]));
    if (name.empty() || kMetaTargets.count(name) || !seen.insert(name).second) continue;
    out.push_back(static_cast<Atom>(atoms[i]));
  }
  return out;
}

// Reads the lists of targets and, when `contents` is set, every target on them.
Result<std::vector<SelectionRead>> read_all(const std::vector<std::string>& selections, const ReadOptions& options,
                                            bool contents, std::vector<std::vector<std::string>>* listed = nullptr) {
  ReadDeadline deadline(options);
  auto opened = open_reader(options);
  if (!opened) return fail(opened.error());
  Reader& reader = **opened;
  std::vector<SelectionRead> reads(selections.size());
  if (listed) listed->assign(selections.size(), {});
  const Atom targets = reader.atom("TARGETS");
  for (std::size_t i = 0; i < selections.size(); ++i) {
    reads[i].selection = selections[i];
    Atom selection = reader.atom(selections[i]);
    // A selection without an owner is not asked, so its read stays empty with nothing marked
    // unanswered.
    if (XGetSelectionOwner(reader.d(), selection) != None) reader.ask(i, selection, targets, true);
  }
  reader.wait(deadline, [&](std::size_t answered) {
    // A copy, because ask() below grows `requests` and would leave a reference dangling.
    Request list = reader.requests[answered];
    if (!list.is_list || !list.entry) return;
    for (Atom target : content_targets(reader, *list.entry)) {
      if (listed) (*listed)[list.read].push_back(reader.atom_name(target));
      if (contents) reader.ask(list.read, list.selection, target, false);
    }
  });
  // Goes in the order of asking, so contents follow the owner's list however the answers arrived.
  for (auto& request : reader.requests) {
    SelectionRead& read = reads[request.read];
    // Also covers a transfer cut off midway: its pieces are discarded and the target is named as
    // unanswered.
    if (request.state != Request::State::answered) {
      read.unanswered.push_back(request.is_list ? std::string("TARGETS") : reader.atom_name(request.target));
      continue;
    }
    // Refused or oversized targets are left out without a trace in the result.
    if (!request.is_list && request.entry) read.contents.push_back(std::move(*request.entry));
  }
  return reads;
}

}  // namespace

Result<std::vector<SelectionRead>> read_selections(const std::vector<std::string>& selections, ReadOptions options) {
  return read_all(selections, options, true);
}

Result<SelectionRead> read_selection(const std::string& selection, ReadOptions options) {
  auto reads = read_all({selection}, options, true);
  if (!reads) return fail(reads.error());
  return std::move(reads->front());
}

// Empty for a failed open, a missing owner, a refusal and a timeout alike.
std::vector<std::string> read_selection_targets(const std::string& selection, ReadOptions options) {
  std::vector<std::vector<std::string>> listed;
  if (!read_all({selection}, options, false, &listed)) return {};
  return listed.front();
}

// None can mean no display, no owner, a refusal, an oversized value or a timeout; callers can't
// tell which.
std::optional<SelectionEntry> read_selection_target(const std::string& selection, const std::string& target,
                                                    ReadOptions options) {
  ReadDeadline deadline(options);
  auto opened = open_reader(options);
  if (!opened) return std::nullopt;
  Reader& reader = **opened;
  Atom sel = reader.atom(selection);
  if (XGetSelectionOwner(reader.d(), sel) == None) return std::nullopt;
  reader.ask(0, sel, reader.atom(target), false);
  reader.wait(deadline, [](std::size_t) {});
  auto& request = reader.requests.front();
  if (request.state != Request::State::answered) return std::nullopt;
  return std::move(request.entry);
}

// Tries UTF-8 first and falls back to Latin-1. Each attempt opens its own connection with its own
// deadline, so a silent owner can use up both.
std::optional<std::string> read_selection_text(const std::string& selection, ReadOptions options) {
  if (auto entry = read_selection_target(selection, "UTF8_STRING", options)) return entry->bytes;
  if (auto entry = read_selection_target(selection, "STRING", options)) return latin1_to_utf8(entry->bytes);
  return std::nullopt;
}

}  // namespace orvak::platform::x11
