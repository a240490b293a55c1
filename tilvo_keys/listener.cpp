#include "tilvo_keys/listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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

using Grab = std::pair<int, unsigned>;  // keycode, modifier mask
using orvak::platform::x11::forget_connection;
using orvak::platform::x11::grab_key_variants;
using orvak::platform::x11::retry_with_backoff;
using orvak::platform::x11::survive_connection_loss;
using orvak::platform::x11::ungrab_key_variants;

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
  std::uint64_t grabbed_generation = ~0ull;
  std::set<Grab> grabs;    // wanted grabs; those in `refused` are not held
  std::set<Grab> refused;
  std::chrono::steady_clock::time_point next_retry{};
  // Raw key events not yet matched by their core copy (see handle_core).
  struct Seen {
    unsigned keycode;
    bool down;
    unsigned long time;
  };
  std::deque<Seen> recent_raw;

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
  void handle_raw(XIRawEvent* raw, int type);
  void handle_core(const XKeyEvent& ev, bool down);
  void sync_grabs();
  void set_listening(bool on);
  void note_applied(std::uint64_t generation);  // with blocking->mutex held
  void take_grab(const Grab& g);
  void retry_refused_grabs();
};

void KeyboardListener::Impl::handle_key(unsigned keycode, bool down) {
  Display* dpy = display.get();
  const Keysym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0);
  if (std::uint32_t bit = modifier_bit_for_keysym(sym)) {
    held.bits = down ? (held.bits | bit) : (held.bits & ~bit);
    sender.send(KeyEvent{held, std::nullopt, down, Modifiers{bit}});
    return;
  }
  std::optional<Key> key = key_for_keysym(sym);
  if (!key) key = key_for_keysym(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 1));
  if (!key) return;  // keys without a name of ours (volume keys, ...) pass unseen
  sender.send(KeyEvent{held, key, down, std::nullopt});
}

void KeyboardListener::Impl::handle_raw(XIRawEvent* raw, int type) {
  const bool down = type == XI_RawKeyPress || type == XI_RawButtonPress;
  if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
    recent_raw.push_back({static_cast<unsigned>(raw->detail), down, raw->time});
    if (recent_raw.size() > 32) recent_raw.pop_front();
    handle_key(static_cast<unsigned>(raw->detail), down);
    return;
  }
  auto button = key_for_button(raw->detail);
  if (!button) return;
  // Plain left and right clicks are everyday pointer use, not shortcuts.
  if ((*button == Key::MouseLeft || *button == Key::MouseRight) && held.empty()) return;
  sender.send(KeyEvent{held, button, down, std::nullopt});
}

// While one of our own grabs holds the keyboard, the server sends this connection no raw
// key events (it counts the grab's core events as delivered), so the release of a grabbed
// key, and every key pressed or released while it is down, arrives only as a core event.
// The core event that starts a grab has had its raw copy already: same key, direction and
// server time. A held grabbed key's repeats come this way too (they have no raw copy): as
// presses only, or, where the server cannot do that, as a release and a press of the same
// time, whose release is no letting go.
void KeyboardListener::Impl::handle_core(const XKeyEvent& ev, bool down) {
  auto same = std::find_if(recent_raw.begin(), recent_raw.end(), [&](const Seen& s) {
    return s.keycode == ev.keycode && s.down == down && s.time == ev.time;
  });
  if (same != recent_raw.end()) {
    recent_raw.erase(recent_raw.begin(), same + 1);
    return;
  }
  if (!down && !repeats_detected && orvak::platform::x11::is_repeat_release(display.get(), ev.keycode, ev.time))
    return;
  handle_key(ev.keycode, down);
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
    for (const auto& h : blocking->set) {
      if (!h.key) continue;  // a modifier-only combination is watched, not taken
      auto sym = keysym_for_key(*h.key);
      if (!sym) continue;
      int code = XKeysymToKeycode(display.get(), *sym);
      if (code == 0) continue;
      wanted.emplace(code, x_modifier_mask(h.modifiers));
    }
  }
  Display* dpy = display.get();
  for (const auto& g : grabs) {
    if (!wanted.count(g)) ungrab_key_variants(dpy, g.first, g.second);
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

// A combination another client holds fails with BadAccess: the hotkey still fires through the
// raw events, it just is not swallowed, and the grab is tried again now and then, so it is
// taken once the other client lets go.
void KeyboardListener::Impl::take_grab(const Grab& g) {
  if (grab_key_variants(display.get(), g.first, g.second) == 0) {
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
  while (!connection_lost.load() && XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == KeyPress || ev.type == KeyRelease) {
      handle_core(ev.xkey, ev.type == KeyPress);
      continue;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode) continue;
    if (!XGetEventData(dpy, &ev.xcookie)) continue;
    handle_raw(static_cast<XIRawEvent*>(ev.xcookie.data), ev.xcookie.evtype);
    XFreeEventData(dpy, &ev.xcookie);
  }
  if (connection_lost.load()) return false;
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
      if (!refused.count(g)) ungrab_key_variants(display.get(), g.first, g.second);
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
