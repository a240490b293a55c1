#include "tilvo_keys/listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <cstdio>
#include <set>
#include <thread>
#include <tuple>

#include "platform/x11/display.h"
#include "platform/x11/key_grabs.h"
#include "tilvo_keys/key_symbols.h"

namespace tilvo_keys {
namespace {

// A passive grab of ours: a key (by keycode) or a mouse button, with an X modifier state.
struct Grab {
  bool button = false;
  int code = 0;
  unsigned state = 0;
  auto operator<=>(const Grab&) const = default;
};
using orvak::platform::x11::forget_connection;
using orvak::platform::x11::retry_with_backoff;
using orvak::platform::x11::survive_connection_loss;

// Our side bits in the order a resynchronisation reports their releases.
constexpr std::uint32_t kSideBits[] = {Modifiers::CMD_LEFT,  Modifiers::CMD_RIGHT, Modifiers::SHIFT_LEFT,
                                       Modifiers::SHIFT_RIGHT, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT,
                                       Modifiers::OPT_LEFT,  Modifiers::OPT_RIGHT};

std::size_t bit_position(std::uint32_t bit) { return static_cast<std::size_t>(__builtin_ctz(bit)); }

// The left and right bits of the modifier `bit` belongs to.
std::uint32_t both_sides(std::uint32_t bit) {
  for (std::uint32_t family : {Modifiers::CMD, Modifiers::SHIFT, Modifiers::CTRL, Modifiers::OPT})
    if (bit & family) return family;
  return bit;
}

std::optional<int> button_for_key(Key key) {
  for (int button : {1, 2, 3, 8, 9})
    if (key_for_button(button) == key) return button;
  return std::nullopt;
}

}  // namespace

bool match_registered_hotkey(BlockingHotkeys& blocking, Modifiers held, std::optional<Key> key) {
  std::lock_guard lock(blocking.mutex);
  for (const auto& h : blocking.set) {
    if (h.key == key && h.modifiers.matches(held)) return true;
  }
  return false;
}

std::uint64_t note_changed(BlockingHotkeys& blocking) {
  ++blocking.generation;
  if (blocking.wake_fd >= 0) {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(blocking.wake_fd, &one, sizeof one);
    (void)ignored;
  }
  return blocking.generation;
}

bool wait_until_applied(BlockingHotkeys& blocking, std::uint64_t generation, std::chrono::milliseconds timeout) {
  std::unique_lock lock(blocking.mutex);
  // The hook's own thread applies the generations: waiting there would wait for itself.
  if (blocking.listener_thread == std::this_thread::get_id()) return true;
  return blocking.applied.wait_for(
      lock, timeout, [&] { return !blocking.listening || blocking.applied_generation >= generation; });
}

struct KeyboardListener::Impl {
  orvak::platform::x11::DisplayPtr display;
  std::atomic<bool> connection_lost{false};
  bool repeats_detected = false;  // the server sends a held key's repeats as presses only
  int xi_opcode = 0;
  std::shared_ptr<BlockingHotkeys> blocking;
  orvak::Sender<KeyEvent> sender;
  orvak::Receiver<KeyEvent> receiver;
  std::atomic<bool> running{true};
  int wake_fd = -1;  // written to stop the thread or to have it apply a changed set
  std::thread thread;
  // Hook-thread state.
  Modifiers held;
  // The held set is to be compared with the server's key map once no input is queued.
  bool resync_due = true;
  XModifierBits modifier_bits{};                        // from the server's modifier map
  std::array<std::vector<int>, 9> modifier_keycodes{};  // the keys that give each of our bits
  std::array<std::optional<Key>, 256> keys_by_code{};   // our key of each keycode on this layout
  std::uint64_t grabbed_generation = ~0ull;
  std::set<Grab> grabs;    // wanted grabs; those in `refused` are not held
  std::set<Grab> refused;
  std::chrono::steady_clock::time_point next_retry{};
  // Raw key events not yet matched by their core copy (see handle_core).
  struct Seen {
    bool button;
    unsigned code;
    bool down;
    unsigned long time;
    bool operator==(const Seen&) const = default;
  };
  std::deque<Seen> recent_raw;
  // Input read from the connection ahead of its turn (to see what is still to come), in order.
  struct Input {
    bool raw;
    Seen seen;
  };
  std::deque<Input> lookahead;

  orvak::Result<orvak::Done, std::string> connect();
  void close_display() {
    Display* raw = display.get();
    display.reset();
    if (raw) forget_connection(raw);
  }
  ~Impl() {
    close_display();
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
    (void)ignored;
  }
  void run();
  bool pump();
  void reconnect();
  void handle_key(unsigned keycode, bool down);
  void handle_button(int button, bool down);
  void handle_raw(const Seen& seen);
  void handle_core(const Seen& seen);
  bool take_raw_copy(const Seen& seen);
  bool has_raw_copy(const Seen& seen) const;
  std::optional<Key> key_for_keycode(unsigned keycode);
  void decide_grabbed_press(const Seen& seen);
  void read_keymap();
  bool read_input(Input& out);
  bool next_input(Input& out);
  void read_ahead();
  bool repeat_release(const Seen& seen);
  void resync_modifiers();
  void sync_grabs();
  void set_listening(bool on);
  void note_applied(std::uint64_t generation);  // with blocking->mutex held
  void take_grab(const Grab& g);
  void release_grab(const Grab& g);
  void add_wanted_grabs(const Hotkey& hotkey, std::set<Grab>& wanted);
  void retry_refused_grabs();
};

std::optional<Key> KeyboardListener::Impl::key_for_keycode(unsigned keycode) {
  return keycode < keys_by_code.size() ? keys_by_code[keycode] : std::nullopt;
}

void KeyboardListener::Impl::handle_key(unsigned keycode, bool down) {
  const Keysym sym = XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(keycode), 0, 0);
  if (std::uint32_t bit = modifier_bit_for_keysym(sym)) {
    const Modifiers next{down ? (held.bits | bit) : (held.bits & ~bit)};
    // A second key of a held modifier, or the release of one not held, changes nothing.
    if (next == held) return;
    held = next;
    sender.send(KeyEvent{held, std::nullopt, down, Modifiers{bit}});
    return;
  }
  // A release the hook never saw (taken by another client's grab, a layout switched while a
  // key was down) must not make this key part of a hotkey, pressed or let go.
  resync_modifiers();
  std::optional<Key> key = key_for_keycode(keycode);
  if (!key) return;  // keys without a name of ours (volume keys, ...) pass unseen
  sender.send(KeyEvent{held, key, down, std::nullopt});
}

void KeyboardListener::Impl::handle_button(int button, bool down) {
  resync_modifiers();
  auto key = key_for_button(button);
  if (!key) return;
  // Plain left and right clicks are everyday pointer use, not shortcuts.
  if ((*key == Key::MouseLeft || *key == Key::MouseRight) && held.empty()) return;
  sender.send(KeyEvent{held, key, down, std::nullopt});
}

void KeyboardListener::Impl::handle_raw(const Seen& seen) {
  recent_raw.push_back(seen);
  if (recent_raw.size() > 32) recent_raw.pop_front();
  if (seen.button) {
    handle_button(static_cast<int>(seen.code), seen.down);
  } else {
    handle_key(seen.code, seen.down);
  }
}

bool KeyboardListener::Impl::has_raw_copy(const Seen& seen) const {
  return std::find(recent_raw.begin(), recent_raw.end(), seen) != recent_raw.end();
}

bool KeyboardListener::Impl::take_raw_copy(const Seen& seen) {
  auto same = std::find(recent_raw.begin(), recent_raw.end(), seen);
  if (same == recent_raw.end()) return false;
  recent_raw.erase(recent_raw.begin(), same + 1);
  return true;
}

// While one of our own grabs holds the keyboard (or the pointer), the server sends this
// connection no raw events for it (it counts the grab's core events as delivered), so the
// release of a grabbed key, and every key pressed or released while it is down, arrives only
// as a core event. The core event that starts a grab has had its raw copy already: same key,
// direction and server time. A held grabbed key's repeats come this way too (they have no raw
// copy): as presses only, or, where the server cannot do that, as a release and a press of the
// same time, whose release is no letting go.
void KeyboardListener::Impl::handle_core(const Seen& seen) {
  if (take_raw_copy(seen)) {
    if (seen.down) decide_grabbed_press(seen);
    return;
  }
  if (seen.button) {
    handle_button(static_cast<int>(seen.code), seen.down);
  } else if (seen.down || repeats_detected || !repeat_release(seen)) {
    handle_key(seen.code, seen.down);
  }
  // Should a press have started one of our grabs without its raw copy being seen, the device
  // must not stay frozen: it goes on with the press kept here. Otherwise this changes nothing.
  if (seen.down) {
    XAllowEvents(display.get(), seen.button ? AsyncPointer : AsyncKeyboard, CurrentTime);
    XFlush(display.get());
  }
}

// Our grabs are synchronous: the press that starts one has frozen the keyboard (or the
// pointer) and waits for our word. X grabs by modifier state, which has no sides and folds
// several keys into one modifier, so the held set decides whether the press is really one of
// ours. Ours: it stays with us (a key or button keeps the grab until it is let go; a modifier
// lets the grab go at once, so the keys typed with it reach the focused window). Not ours: the
// server hands it to the focused window as if we had never grabbed it.
void KeyboardListener::Impl::decide_grabbed_press(const Seen& seen) {
  Display* dpy = display.get();
  if (seen.button) {
    auto key = key_for_button(static_cast<int>(seen.code));
    const bool ours = key && blocking && match_registered_hotkey(*blocking, held, key);
    XAllowEvents(dpy, ours ? AsyncPointer : ReplayPointer, CurrentTime);
  } else if (modifier_bit_for_keysym(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(seen.code), 0, 0))) {
    if (blocking && match_registered_hotkey(*blocking, held, std::nullopt)) {
      XUngrabKeyboard(dpy, CurrentTime);
    } else {
      XAllowEvents(dpy, ReplayKeyboard, CurrentTime);
    }
  } else {
    auto key = key_for_keycode(seen.code);
    const bool ours = key && blocking && match_registered_hotkey(*blocking, held, key);
    XAllowEvents(dpy, ours ? AsyncKeyboard : ReplayKeyboard, CurrentTime);
  }
  XFlush(dpy);
}

// Which keys give which of our modifier bits, and which X modifiers those bits set here.
void KeyboardListener::Impl::read_keymap() {
  Display* dpy = display.get();
  modifier_bits = {};
  for (auto& codes : modifier_keycodes) codes.clear();
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  keys_by_code.fill(std::nullopt);
  XkbDescPtr names = XkbGetMap(dpy, 0, XkbUseCoreKbd);  // the key names of this keymap
  if (names && XkbGetNames(dpy, XkbKeyNamesMask, names) != Success) {
    XkbFreeKeyboard(names, 0, True);
    names = nullptr;
  }
  for (int code = min_code; code <= max_code && code < static_cast<int>(keys_by_code.size()); ++code) {
    const auto keycode = static_cast<KeyCode>(code);
    if (std::uint32_t bit = modifier_bit_for_keysym(XkbKeycodeToKeysym(dpy, keycode, 0, 0))) {
      modifier_keycodes[bit_position(bit)].push_back(code);
      continue;
    }
    std::optional<Key> key = key_for_keysym(XkbKeycodeToKeysym(dpy, keycode, 0, 0));
    if (!key) key = key_for_keysym(XkbKeycodeToKeysym(dpy, keycode, 0, 1));
    if (names && names->names && names->names->keys) {
      const char* name = names->names->keys[code].name;
      key = key_at_position(std::string_view(name, strnlen(name, XkbKeyNameLength)), key);
    }
    keys_by_code[static_cast<std::size_t>(code)] = key;
  }
  if (names) XkbFreeKeyboard(names, 0, True);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return;
  for (int row = 0; row < 8; ++row) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
      if (code == 0) continue;
      if (std::uint32_t bit = modifier_bit_for_keysym(XkbKeycodeToKeysym(dpy, code, 0, 0)))
        modifier_bits[bit_position(bit)] |= 1u << row;
    }
  }
  XFreeModifiermap(map);
}

// A release is half of a repeat when the press of the same key and time comes right behind it
// (the server writes the two together, so the press has arrived with it).
bool KeyboardListener::Impl::repeat_release(const Seen& seen) {
  if (lookahead.empty()) read_ahead();
  if (lookahead.empty()) return false;
  const Input& next = lookahead.front();
  return !next.raw && !next.seen.button && next.seen.down && next.seen.code == seen.code && next.seen.time == seen.time;
}

// Takes the next key or button event from the connection's queue, handling the other events
// met on the way; false once the queue is empty.
bool KeyboardListener::Impl::read_input(Input& out) {
  Display* dpy = display.get();
  while (!connection_lost.load() && XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case KeyPress:
      case KeyRelease:
        out = {false, {false, ev.xkey.keycode, ev.type == KeyPress, ev.xkey.time}};
        return true;
      case ButtonPress:
      case ButtonRelease:
        out = {false, {true, ev.xbutton.button, ev.type == ButtonPress, ev.xbutton.time}};
        return true;
      case FocusIn:
      case FocusOut:
        // The focus came back, or a grab of another client (a lock screen, a menu) ended:
        // releases may have gone where we could not see them.
        if (ev.type == FocusIn || ev.xfocus.mode == NotifyUngrab) resync_due = true;
        continue;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        read_keymap();
        grabbed_generation = ~0ull;  // the keys and modifiers of our grabs may have moved
        resync_due = true;
        continue;
      default: break;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode) continue;
    if (!XGetEventData(dpy, &ev.xcookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
    const int type = ev.xcookie.evtype;
    out = {true,
           {type == XI_RawButtonPress || type == XI_RawButtonRelease, static_cast<unsigned>(raw->detail),
            type == XI_RawKeyPress || type == XI_RawButtonPress, raw->time}};
    XFreeEventData(dpy, &ev.xcookie);
    return true;
  }
  return false;
}

bool KeyboardListener::Impl::next_input(Input& out) {
  if (lookahead.empty()) return read_input(out);
  out = lookahead.front();
  lookahead.pop_front();
  return true;
}

void KeyboardListener::Impl::read_ahead() {
  Input in;
  while (read_input(in)) lookahead.push_back(in);
}

// Brings the held set in line with the keys the server holds down: a modifier it holds that we
// missed is added without an event; one we hold that it does not gets a release. The server's
// answer comes after all the input it sent before it, which is read ahead here: a modifier key
// with input still to come is left to that input, every other one is as the server says.
void KeyboardListener::Impl::resync_modifiers() {
  Display* dpy = display.get();
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  read_ahead();
  std::bitset<256> to_come;
  for (const auto& in : lookahead)
    if (!in.seen.button && in.seen.code < 256) to_come.set(in.seen.code);
  std::uint32_t physical = 0, known = 0;
  for (std::size_t position = 0; position < modifier_keycodes.size(); ++position) {
    bool settled = true;
    for (int code : modifier_keycodes[position]) {
      if (to_come.test(static_cast<std::size_t>(code))) settled = false;
      if (keys[code / 8] & (1 << (code % 8))) physical |= 1u << position;
    }
    if (settled) known |= 1u << position;
  }
  for (std::uint32_t bit : kSideBits) {
    if (!(known & bit) || !(held.bits & bit) || (physical & bit)) continue;
    held.bits &= ~bit;
    sender.send(KeyEvent{held, std::nullopt, false, Modifiers{bit}});
  }
  held.bits |= physical & known & ~Modifiers::FN;
  resync_due = false;
}

void KeyboardListener::Impl::set_listening(bool on) {
  if (!blocking) return;
  {
    std::lock_guard lock(blocking->mutex);
    blocking->listening = on;
  }
  blocking->applied.notify_all();
}

void KeyboardListener::Impl::note_applied(std::uint64_t generation) {
  if (blocking->applied_generation >= generation) return;
  blocking->applied_generation = generation;
  blocking->applied.notify_all();
}

// Every pass ends with the current generation noted as applied (also when nothing changed),
// so a caller waiting for it is answered within one pass of the loop.
void KeyboardListener::Impl::sync_grabs() {
  if (!blocking || connection_lost.load()) return;  // a lost connection holds no grabs
  std::set<Grab> wanted;
  std::uint64_t target = 0;
  {
    std::lock_guard lock(blocking->mutex);
    if (blocking->generation == grabbed_generation) {
      note_applied(grabbed_generation);
      return;
    }
    grabbed_generation = target = blocking->generation;
    for (const auto& h : blocking->set) add_wanted_grabs(h, wanted);
  }
  Display* dpy = display.get();
  for (const auto& g : grabs) {
    if (!wanted.count(g) && !refused.count(g)) release_grab(g);
  }
  std::erase_if(refused, [&](const Grab& g) { return !wanted.count(g); });
  for (const auto& g : wanted) {
    if (!grabs.count(g)) take_grab(g);
  }
  grabs = std::move(wanted);
  // Once the server has answered, a key let go here can be grabbed by any other client.
  XSync(dpy, False);
  std::lock_guard lock(blocking->mutex);
  note_applied(target);
}

// The grabs that take a hotkey's completing press: its key (or mouse button) in each X modifier
// state its modifiers can make, or, for modifiers alone, each key of one of them with the rest
// held. Plain left and right clicks are never taken.
void KeyboardListener::Impl::add_wanted_grabs(const Hotkey& h, std::set<Grab>& wanted) {
  if (h.key) {
    if (auto button = button_for_key(*h.key)) {
      if ((*h.key == Key::MouseLeft || *h.key == Key::MouseRight) && h.modifiers.empty()) return;
      for (unsigned state : x_modifier_states(h.modifiers, modifier_bits)) wanted.insert({true, *button, state});
      return;
    }
    // Every key that is this key on the layout, found as the hook reads keys (by place for
    // punctuation), so a grab takes exactly what the hook reports.
    for (std::size_t code = 0; code < keys_by_code.size(); ++code) {
      if (keys_by_code[code] != h.key) continue;
      for (unsigned state : x_modifier_states(h.modifiers, modifier_bits))
        wanted.insert({false, static_cast<int>(code), state});
    }
    return;
  }
  for (std::uint32_t bit : kSideBits) {
    if (!(h.modifiers.bits & bit)) continue;
    const Modifiers rest{h.modifiers.bits & ~both_sides(bit)};
    for (unsigned state : x_modifier_states(rest, modifier_bits))
      for (int code : modifier_keycodes[bit_position(bit)]) wanted.insert({false, code, state});
  }
}

void KeyboardListener::Impl::release_grab(const Grab& g) {
  if (g.button) {
    orvak::platform::x11::ungrab_button_variants(display.get(), static_cast<unsigned>(g.code), g.state);
  } else {
    orvak::platform::x11::ungrab_key_variants(display.get(), g.code, g.state);
  }
}

// A combination another client holds fails with BadAccess: the hotkey still fires through the
// raw events, it just is not swallowed, and the grab is tried again now and then, so it is
// taken once the other client lets go.
void KeyboardListener::Impl::take_grab(const Grab& g) {
  Display* dpy = display.get();
  const int error = g.button ? orvak::platform::x11::grab_button_variants(dpy, static_cast<unsigned>(g.code), g.state)
                             : orvak::platform::x11::grab_key_variants(dpy, g.code, g.state, true);
  if (error == 0) {
    refused.erase(g);
  } else {
    refused.insert(g);
  }
}

void KeyboardListener::Impl::retry_refused_grabs() {
  if (refused.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_retry) return;
  next_retry = now + std::chrono::milliseconds(500);
  const auto again = refused;
  for (const auto& g : again) take_grab(g);
}

// Reads what the connection holds; false once the connection is gone.
bool KeyboardListener::Impl::pump() {
  Display* dpy = display.get();
  sync_grabs();
  retry_refused_grabs();
  for (;;) {
    Input in;
    while (!connection_lost.load() && next_input(in)) {
      if (in.raw) {
        handle_raw(in.seen);
      } else {
        handle_core(in.seen);
      }
    }
    if (connection_lost.load() || !resync_due) break;
    resync_modifiers();
    if (lookahead.empty()) break;
  }
  if (grabbed_generation == ~0ull) sync_grabs();
  if (connection_lost.load()) return false;
  // Round trips above may have queued events inside Xlib; the socket would not show them.
  if (!lookahead.empty() || XEventsQueued(dpy, QueuedAlready) > 0) return true;
  // Sleeps until the server sends something, the set changes or the listener stops; a refused
  // grab is tried again when its time comes.
  int timeout = -1;
  if (!refused.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_retry - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 500));
  }
  pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int r = poll(p, 2, timeout);
  if (r > 0 && (p[1].revents & POLLIN)) {
    std::uint64_t count;
    ssize_t ignored = ::read(wake_fd, &count, sizeof count);
    (void)ignored;
  }
  return !(r > 0 && (p[0].revents & (POLLHUP | POLLERR)));
}

// Opens a new connection until one works or the listener stops. Keys held across the break
// are not known any more: the held modifiers start empty and each one held reports a release.
void KeyboardListener::Impl::reconnect() {
  std::fputs("tilvo-keys: lost the X connection, reconnecting\n", stderr);
  set_listening(false);  // the server let our grabs go with the connection: nobody waits
  close_display();
  if (!held.empty()) {
    for (std::uint32_t bit = 1; bit != 0 && bit <= held.bits; bit <<= 1) {
      if (!(held.bits & bit)) continue;
      held.bits &= ~bit;
      sender.send(KeyEvent{held, std::nullopt, false, Modifiers{bit}});
    }
  }
  if (retry_with_backoff(running, [this] { return connect().ok(); })) {
    std::fputs("tilvo-keys: reconnected to the X server\n", stderr);
    set_listening(true);
  }
}

void KeyboardListener::Impl::run() {
  pthread_setname_np(pthread_self(), "tilvo-keys-hook");
  if (blocking) {
    std::lock_guard lock(blocking->mutex);
    blocking->listener_thread = std::this_thread::get_id();
  }
  while (running.load()) {
    if (!pump() && running.load()) reconnect();
  }
  if (display && !connection_lost.load() && !grabs.empty()) {
    for (const auto& g : grabs) {
      if (!refused.count(g)) release_grab(g);
    }
    XSync(display.get(), False);  // stopped means the keys are free for others
  }
  set_listening(false);
  if (blocking) {
    std::lock_guard lock(blocking->mutex);
    blocking->wake_fd = -1;
  }
  sender.reset();  // the queue reports closed
}

// Opens the display and selects the raw events on its root; the grabs follow from the
// blocking set at the next pass of the loop.
orvak::Result<orvak::Done, std::string> KeyboardListener::Impl::connect() {
  auto connected = orvak::platform::x11::open_display();
  if (!connected) return orvak::fail(connected.error());
  auto opened = std::move(connected).value();
  Display* dpy = opened.get();
  int event = 0, err = 0, opcode = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &err))
    return orvak::fail("The X server has no input extension (XInput 2)");
  int major = 2, minor = 2;
  if (XIQueryVersion(dpy, &major, &minor) != Success)
    return orvak::fail("The X server's input extension is older than XInput 2.2");
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XSelectInput(dpy, DefaultRootWindow(dpy), FocusChangeMask);
  repeats_detected = orvak::platform::x11::detect_auto_repeat(dpy);
  XSync(dpy, False);
  connection_lost.store(false);
  survive_connection_loss(dpy, &connection_lost);
  display = std::move(opened);
  xi_opcode = opcode;
  grabs.clear();
  refused.clear();
  grabbed_generation = ~0ull;
  recent_raw.clear();
  lookahead.clear();
  read_keymap();
  resync_due = true;  // keys held since before we looked count as held
  return orvak::done;
}

orvak::Result<std::unique_ptr<KeyboardListener>> KeyboardListener::create(std::shared_ptr<BlockingHotkeys> blocking) {
  auto impl = std::make_unique<Impl>();
  if (auto connected = impl->connect(); !connected) return orvak::fail(connected.error());
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return orvak::fail(std::string("Cannot create the keyboard hook's wake-up: ") + std::strerror(errno));
  impl->blocking = std::move(blocking);
  if (impl->blocking) {
    std::lock_guard lock(impl->blocking->mutex);
    impl->blocking->wake_fd = impl->wake_fd;
  }
  impl->set_listening(true);  // before the thread runs, so a change right after this waits for it
  auto [tx, rx] = orvak::make_channel<KeyEvent>();
  impl->sender = std::move(tx);
  impl->receiver = std::move(rx);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<KeyboardListener>(new KeyboardListener(std::move(impl)));
}

KeyboardListener::KeyboardListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KeyboardListener::~KeyboardListener() { stop(); }

void KeyboardListener::stop() {
  impl_->running.store(false);
  impl_->wake();
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) impl_->thread.join();
}

std::optional<KeyEvent> KeyboardListener::try_recv() {
  KeyEvent out;
  if (impl_->receiver.try_recv(out) == orvak::RecvStatus::message) return out;
  return std::nullopt;
}

std::optional<KeyEvent> KeyboardListener::recv() { return impl_->receiver.recv(); }

orvak::RecvStatus KeyboardListener::recv_timeout(std::chrono::milliseconds timeout, KeyEvent& out) {
  return impl_->receiver.recv_for(timeout, out);
}

}  // namespace tilvo_keys
