/*
 * Runs a small X client for tests: one window on its own display connection, with a thread that
 * records keys, clicks, focus changes and pasted text. The constructor sets up display and window
 * on the caller's thread and then starts the window thread, which from then on does the work on
 * that connection. Methods that act on the window queue a command for that thread and wait for its
 * effect, while the readers copy the records under a mutex. A paste runs as a chain of events: the
 * chord asks for the selection, and a later notification brings the text. Call activate() before
 * sending keys, since it returns only once the window holds the input focus.
 */
#include "tests/support/x11_text_window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/wait.h"
#include "tests/support/x11_property.h"
#include "utils/utf8.h"

namespace orvak::test {
namespace {

// The character a key produces, by the X rules for keysyms.
std::optional<char32_t> char_of(KeySym keysym) {
  // Both Enter keys count as a line break, so a test need not care which one was sent.
  if (keysym == XK_Return || keysym == XK_KP_Enter) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  // Latin-1 keysyms equal their code points, so 0x41 is "A" and 0xE9 is "é"; the control range
  // 0x7F to 0x9F between them is left out.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<char32_t>(keysym);
  // Other Unicode characters are their code point plus 0x01000000: keysym 0x010020AC gives U+20AC,
  // the euro sign.
  if (keysym > 0x01000000 && keysym <= 0x0110FFFF) return static_cast<char32_t>(keysym - 0x01000000);
  // Modifiers, arrows and older keysyms outside these ranges give no character; key() still
  // records the event itself.
  return std::nullopt;
}

}  // namespace

// The state shared by the test's threads and the window thread. The options, display, window and
// paste property are set before the thread starts and then stay fixed, so they are read without
// the lock.
struct X11TextWindow::Impl {
  Options options;
  bool looked_up_a_key = false;  // only the window thread touches it
  Display* display = nullptr;
  Window window = 0;
  // The property on our own window where a selection's owner puts the converted text for pasted()
  // to fetch.
  Atom paste_property = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Set at the first MapNotify and not reset, so a later activate() passes its wait for mapping at
  // once.
  std::atomic<bool> mapped{false};

  // Guards every field below it. It is not recursive, so code holding it must not call post() or
  // run_sync().
  mutable std::mutex mutex;
  std::string text;
  std::vector<KeyEvent> keys;
  int reads = 0;
  std::map<std::string, std::vector<Entry>> owned;  // by selection name
  // clear_record() leaves these in place, so a report shows the focus history since the window was
  // made.
  std::vector<std::string> focus_changes;  // for report()
  std::deque<std::function<void()>> commands;

  Atom atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }

  // Does not wake the window thread: an idle one finds the command when its 5 ms poll runs out.
  void post(std::function<void()> command) {
    std::lock_guard lock(mutex);
    commands.push_back(std::move(command));
  }

  // Runs `command` on the window thread and waits for it; the flag is shared so that a
  // command that runs after the wait gave up writes nowhere it should not.
  void run_sync(std::function<void()> command, const char* what) {
    // Must be called from a thread other than the window's, which would otherwise wait for itself.
    auto done = std::make_shared<std::atomic<bool>>(false);
    post([command = std::move(command), done] {
      command();
      *done = true;
    });
    // After a timeout the command stays queued and may still run, so it must not capture
    // references to the caller's locals.
    if (!wait_until([&] { return done->load(); })) throw std::runtime_error(std::string("test window: ") + what);
  }

  void run() {
    while (!stop) {
      // Drained before the poll below, because events that Xlib has already read into its own
      // queue no longer show up on the socket.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        // The queue is taken whole and run without the lock, since a command such as the one in
        // own_selection() locks the mutex itself.
        todo.swap(commands);
      }
      for (auto& command : todo) command();
      XFlush(display);
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      // The timeout bounds how long a new command, the stop flag or an event already queued inside
      // Xlib has to wait.
      poll(&fd, 1, 5);
    }
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case MapNotify: mapped = true; break;
      case FocusIn:
      case FocusOut: focus_changed(event.xfocus); break;
      // Without the refresh, keys remapped while the window runs would be looked up in the old
      // keyboard map.
      case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
      case KeyPress:
      case KeyRelease: key(event.xkey); break;
      case ButtonPress:
      case ButtonRelease: {
        std::lock_guard lock(mutex);
        // Clicks go into the same list as keys, so their order relative to the keys is kept.
        keys.push_back({event.type == ButtonPress, 0, event.xbutton.state, event.xbutton.button});
        break;
      }
      case SelectionNotify: pasted(event.xselection); break;
      case SelectionRequest: serve(event.xselectionrequest); break;
      // Another client has taken the selection: dropping the entries is what turns
      // owns_selection() false.
      case SelectionClear: {
        char* name = XGetAtomName(display, event.xselectionclear.selection);
        std::lock_guard lock(mutex);
        owned.erase(name);
        XFree(name);
        break;
      }
      default: break;
    }
  }

  void focus_changed(const XFocusChangeEvent& event) {
    // These two details concern the pointer's window and child windows, not a move of the focus to
    // or from this window.
    if (event.detail == NotifyPointer || event.detail == NotifyInferior) return;
    std::string change = event.type == FocusIn ? "got the focus" : "lost the focus";
    // A keyboard grab also produces focus events although the focus itself stays where it was, so
    // the mode replaces the wording chosen above.
    if (event.mode == NotifyGrab) change = event.type == FocusIn ? "keyboard grab begins" : "keyboard grabbed";
    if (event.mode == NotifyUngrab) change = event.type == FocusIn ? "keyboard ungrabbed" : "keyboard grab ends";
    if (event.type == FocusOut) {
      Window focus = None;
      int revert = 0;
      // Asked when the event is handled, so it names the holder at that moment, which may already
      // differ from the one that first took the focus.
      XGetInputFocus(display, &focus, &revert);
      change += ", focus now on " + x11_describe_window(display, focus);
    }
    std::lock_guard lock(mutex);
    // Places the change among the input: with three events recorded it reads "after 3 key events:
    // lost the focus, ...". Clicks count too, and the number starts again after clear_record().
    change = "after " + std::to_string(keys.size()) + " key events: " + change;
    focus_changes.push_back(std::move(change));
  }

  void key(XKeyEvent& event) {
    // Happens once per window, even across clear_record(). The sleep holds up the whole window
    // thread, so later events and queued commands wait as well.
    if (!looked_up_a_key) {
      looked_up_a_key = true;
      std::this_thread::sleep_for(options.first_key_delay);
    }
    char buffer[16];
    KeySym keysym = NoSymbol;
    // Only the keysym is used, not the bytes. It is resolved with the event's modifiers, so Shift
    // with the "a" key gives XK_A.
    XLookupString(&event, buffer, sizeof buffer, &keysym, nullptr);
    bool press = event.type == KeyPress;
    bool control = event.state & ControlMask;
    bool shift = event.state & ShiftMask;
    // Both cases are needed because Shift turns the keysym into XK_V, which is how Control+Shift+V
    // arrives.
    bool paste_chord = control && (keysym == XK_v || keysym == XK_V);
    bool primary_chord = shift && keysym == XK_Insert;
    std::optional<char32_t> typed;
    // Only presses type, and not with Control or Mod4 held: Control+A is recorded as a key but
    // adds no text.
    if (press && !paste_chord && !primary_chord && !control && !(event.state & Mod4Mask)) typed = char_of(keysym);
    {
      // A key and the character it types appear together: a test that saw the key and then
      // cleared the record must not get that character afterwards.
      std::lock_guard lock(mutex);
      keys.push_back({press, static_cast<std::uint32_t>(keysym), event.state});
      if (typed) orvak::utils::utf8::append(text, *typed);
    }
    // A release is only recorded; a paste starts on the press.
    if (!press) return;
    if (paste_chord) {
      request_paste("CLIPBOARD", event.time);
    } else if (primary_chord) {
      request_paste("PRIMARY", event.time);
    }
  }

  void request_paste(const char* selection, Time time) {
    if (!options.reads_clipboard) return;
    // Returns without waiting; the answer comes later as a SelectionNotify for pasted(). That lets
    // the window paste from a selection it owns itself, since the same loop can serve the request
    // in between.
    XConvertSelection(display, atom(selection), atom("UTF8_STRING"), paste_property, window, time);
  }

  void pasted(const XSelectionEvent& event) {
    // None means that there was no owner or that it refused the target; such a paste adds no text
    // and is not counted as a read.
    if (event.property == None) return;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1 << 24 allows up to 64 MiB. True deletes the property
    // once it is read to the end, leaving it free for the next paste.
    if (XGetWindowProperty(display, window, event.property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      std::lock_guard lock(mutex);
      // Text and counter change under one lock, so a test that sees the higher count also finds
      // the pasted text.
      text.append(reinterpret_cast<char*>(data), count);
      ++reads;
    }
    if (data) XFree(data);
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None tells the requestor that the conversion failed; it stays so when no entry matches the
    // target.
    reply.property = None;
    // Old clients may leave the property unset; by convention the target's name then serves as the
    // property.
    Atom property = request.property ? request.property : request.target;
    char* name = XGetAtomName(display, request.selection);
    std::vector<Entry> entries;
    {
      std::lock_guard lock(mutex);
      // Copied, so that a slow entry's delay below does not block the test's readers on the mutex.
      if (auto it = owned.find(name); it != owned.end()) entries = it->second;
    }
    XFree(name);
    if (request.target == atom("TARGETS")) {
      // Xlib takes format 32 data as an array of long, even where long has 64 bits.
      std::vector<long> atoms{static_cast<long>(atom("TARGETS"))};
      for (const auto& entry : entries) atoms.push_back(static_cast<long>(atom(entry.target)));
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = property;
    } else {
      for (const auto& entry : entries) {
        if (atom(entry.target) != request.target) continue;
        // Returning skips the reply altogether, so the requestor gets neither data nor a refusal
        // and waits until its own timeout.
        if (!entry.answered) return;  // an owner that hangs on this target
        // Sleeps on the window thread, so its own key events are recorded late too.
        if (entry.delay.count() > 0) std::this_thread::sleep_for(entry.delay);
        XChangeProperty(display, request.requestor, property, atom(entry.type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(entry.bytes.data()), static_cast<int>(entry.bytes.size()));
        // The loop goes on, so of two entries with the same target the later one replaces the data
        // of the earlier.
        reply.property = property;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);  // each reply as soon as it is made, as a toolkit's owner sends it
  }
};

X11TextWindow::X11TextWindow() : X11TextWindow(Options{}) {}

X11TextWindow::X11TextWindow(Options options) : impl_(std::make_unique<Impl>()) {
  // Xlib wants this before its other calls, as both the window thread and the test's threads use
  // it.
  XInitThreads();
  // The test starts from a keyboard at rest, whatever the program before it left held.
  x11_release_keys_down();
  impl_->options = options;
  impl_->display = XOpenDisplay(nullptr);
  // Thrown before the thread exists, so the half-built object can go away with nothing to join.
  if (!impl_->display) throw std::runtime_error("test window: cannot open the X display");
  Display* d = impl_->display;
  impl_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 100, 0, 0, 0xFFFFFF);
  // Selected before the window is mapped: activate() waits for the MapNotify that
  // StructureNotifyMask brings.
  XSelectInput(d, impl_->window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                   PropertyChangeMask | FocusChangeMask);
  XStoreName(d, impl_->window, "orvak test text window");
  long pid = getpid();
  XChangeProperty(d, impl_->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  impl_->paste_property = XInternAtom(d, "ORVAK_TEST_PASTE", False);
  // Load the keyboard map now, as a running editor has long done: a map first fetched in the
  // middle of a typed text would miss the keys remapped just before.
  XkbKeycodeToKeysym(d, XKeysymToKeycode(d, XK_a), 0, 0);
  XSync(d, False);
  // Started last, when all it reads is set. The raw pointer stays valid because the destructor
  // joins the thread before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

X11TextWindow::~X11TextWindow() {
  impl_->stop = true;
  // Joined first, since the loop uses the window and the display until it ends.
  impl_->thread.join();
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

void X11TextWindow::activate() {
  Impl* impl = impl_.get();
  impl->post([impl] { XMapRaised(impl->display, impl->window); });
  // Only a viewable window can take the focus; ours is a child of the root, so it is viewable
  // once the server reports it mapped.
  if (!wait_until([impl] { return impl->mapped.load(); })) throw std::runtime_error("test window never mapped");
  // The server may ignore a focus request (an older focus change stamped later than ours), so
  // the focus is read back, and keys are sent only once it is ours.
  auto focused = std::make_shared<std::atomic<bool>>(false);
  // Each attempt sends the request again before reading the focus back, so a request that was
  // ignored is repeated.
  bool got = wait_until([&] {
    impl->run_sync(
        [impl, focused] {
          Display* d = impl->display;
          XSetInputFocus(d, impl->window, RevertToParent, CurrentTime);
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(d, &focus, &revert);
          *focused = focus == impl->window;
        },
        "the focus request never ran");
    return focused->load();
  });
  if (!got) throw std::runtime_error("test window never got the input focus");
  // Announced only after the focus is confirmed, so whoever sees this window as active can already
  // send keys to it.
  impl->run_sync(
      [impl] {
        Display* d = impl->display;
        long id = static_cast<long>(impl->window);
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
        XSync(d, False);
      },
      "announcing the active window never ran");
}

void X11TextWindow::set_desktop_type() {
  Impl* impl = impl_.get();
  impl->run_sync(
      [impl] {
        long type = static_cast<long>(impl->atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
        XChangeProperty(impl->display, impl->window, impl->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
        XSync(impl->display, False);
      },
      "setting the window type never ran");
}

void X11TextWindow::clear_active_window() {
  Display* d = XOpenDisplay(nullptr);
  // With no display to open, this and the two static methods below do nothing and report no error.
  if (!d) return;
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  XSync(d, False);
  XCloseDisplay(d);
}

void X11TextWindow::announce_no_active_window() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  long none = 0;
  // The property exists here with the value 0, a different case for its readers than the missing
  // property clear_active_window() leaves.
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&none), 1);
  XSync(d, False);
  XCloseDisplay(d);
}

void X11TextWindow::drop_input_focus(bool pointer_root) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XSetInputFocus(d, pointer_root ? PointerRoot : None, RevertToNone, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

std::uint64_t X11TextWindow::window_id() const { return impl_->window; }

std::string X11TextWindow::text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

std::string X11TextWindow::report() const {
  std::string out;
  {
    std::lock_guard lock(impl_->mutex);
    std::size_t presses = 0;
    std::map<unsigned, std::size_t> states;  // modifier masks of the key presses
    std::string first;                       // the first presses' keysyms
    for (const auto& key : impl_->keys) {
      // Releases and clicks count only in the total: typing "a" and clicking once gives 4 events
      // but 1 key press.
      if (!key.press || key.button != 0) continue;
      ++presses;
      ++states[key.state];
      if (presses <= 8) {
        char sym[48];
        std::snprintf(sym, sizeof sym, "%s0x%x", first.empty() ? "" : " ", key.keysym);
        first += sym;
      }
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(impl_->window));
    out = "the test window " + std::string(id) + " got " + std::to_string(impl_->keys.size()) +
          " key and button events (" + std::to_string(presses) + " key presses), text \"" + impl_->text + "\"";
    if (presses) {
      out += "; first keysyms " + first + "; modifier masks of the presses:";
      for (const auto& [state, count] : states) {
        char mask[48];
        // Two presses with only Control held show as " 0x4 (2)".
        std::snprintf(mask, sizeof mask, " 0x%x (%zu)", state, count);
        out += mask;
      }
    }
    out += "; its focus changes:";
    if (impl_->focus_changes.empty()) out += " none";
    for (const auto& change : impl_->focus_changes) out += "\n  " + change;
  }
  // Outside the lock, so the window thread can go on recording while the focus is looked up.
  return out + "\nnow: " + x11_focus_report();
}

std::vector<X11TextWindow::KeyEvent> X11TextWindow::key_events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keys;
}

int X11TextWindow::selection_reads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reads;
}

// Keeps the focus changes, the owned selections and the spent first-key delay. Events the window
// thread has not handled yet still land in the new record.
void X11TextWindow::clear_record() {
  std::lock_guard lock(impl_->mutex);
  impl_->text.clear();
  impl_->keys.clear();
  impl_->reads = 0;
}

void X11TextWindow::own_selection(const std::string& selection, std::vector<Entry> entries) {
  Impl* impl = impl_.get();
  impl->run_sync(
      [impl, selection, entries = std::move(entries)]() mutable {
        {
          std::lock_guard lock(impl->mutex);
          // Replaces all earlier entries of this selection. No request is served between this and
          // taking ownership, as both steps run in one command on the window thread.
          impl->owned[selection] = std::move(entries);
        }
        XSetSelectionOwner(impl->display, impl->atom(selection), impl->window, CurrentTime);
        XSync(impl->display, False);
      },
      "taking the selection never ran");
}

// Turns false only after the window thread has handled the SelectionClear, so a test should wait
// for it rather than check once.
bool X11TextWindow::owns_selection(const std::string& selection) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned.count(selection) > 0;
}

}  // namespace orvak::test
