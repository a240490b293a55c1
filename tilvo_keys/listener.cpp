#include "tilvo_keys/listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <tuple>

#include "platform/x11/display.h"
#include "tilvo_keys/key_symbols.h"

namespace tilvo_keys {
namespace {

// The lock modifiers (CapsLock, NumLock) must not keep a grab from firing, so every grab is
// made once per combination of them.
constexpr unsigned kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x_mask_for(Modifiers m) {
  unsigned mask = 0;
  if (m.bits & Modifiers::CTRL) mask |= ControlMask;
  if (m.bits & Modifiers::SHIFT) mask |= ShiftMask;
  if (m.bits & Modifiers::OPT) mask |= Mod1Mask;
  if (m.bits & Modifiers::CMD) mask |= Mod4Mask;
  return mask;
}

using Grab = std::pair<int, unsigned>;  // keycode, modifier mask

}  // namespace

bool match_registered_hotkey(BlockingHotkeys& blocking, Modifiers held, std::optional<Key> key) {
  std::lock_guard lock(blocking.mutex);
  for (const auto& h : blocking.set) {
    if (h.key == key && h.modifiers.matches(held)) return true;
  }
  return false;
}

struct KeyboardListener::Impl {
  orvak::platform::x11::DisplayPtr display;
  int xi_opcode = 0;
  std::shared_ptr<BlockingHotkeys> blocking;
  orvak::Sender<KeyEvent> sender;
  orvak::Receiver<KeyEvent> receiver;
  std::atomic<bool> running{true};
  std::thread thread;
  // Hook-thread state.
  Modifiers held;
  std::uint64_t grabbed_generation = ~0ull;
  std::set<Grab> grabs;

  void run();
  void handle_raw(XIRawEvent* raw, int type);
  void sync_grabs();
};

void KeyboardListener::Impl::handle_raw(XIRawEvent* raw, int type) {
  Display* dpy = display.get();
  const bool down = type == XI_RawKeyPress || type == XI_RawButtonPress;
  if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
    const Keysym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(raw->detail), 0, 0);
    if (std::uint32_t bit = modifier_bit_for_keysym(sym)) {
      held.bits = down ? (held.bits | bit) : (held.bits & ~bit);
      sender.send(KeyEvent{held, std::nullopt, down, Modifiers{bit}});
      return;
    }
    std::optional<Key> key = key_for_keysym(sym);
    if (!key) key = key_for_keysym(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(raw->detail), 0, 1));
    if (!key) return;  // keys without a name of ours (volume keys, ...) pass unseen
    sender.send(KeyEvent{held, key, down, std::nullopt});
    return;
  }
  auto button = key_for_button(raw->detail);
  if (!button) return;
  // Plain left and right clicks are everyday pointer use, not shortcuts.
  if ((*button == Key::MouseLeft || *button == Key::MouseRight) && held.empty()) return;
  sender.send(KeyEvent{held, button, down, std::nullopt});
}

void KeyboardListener::Impl::sync_grabs() {
  if (!blocking) return;
  std::set<Grab> wanted;
  {
    std::lock_guard lock(blocking->mutex);
    if (blocking->generation == grabbed_generation) return;
    grabbed_generation = blocking->generation;
    for (const auto& h : blocking->set) {
      if (!h.key) continue;  // a modifier-only combination is watched, not taken
      auto sym = keysym_for_key(*h.key);
      if (!sym) continue;
      int code = XKeysymToKeycode(display.get(), *sym);
      if (code == 0) continue;
      for (unsigned lock_mask : kLockCombos) wanted.emplace(code, x_mask_for(h.modifiers) | lock_mask);
    }
  }
  Display* dpy = display.get();
  Window root = DefaultRootWindow(dpy);
  for (const auto& g : grabs) {
    if (!wanted.count(g)) XUngrabKey(dpy, g.first, g.second, root);
  }
  // A combination another client holds already fails with BadAccess; the X error handler logs
  // it and the hotkey still fires through the raw events, it just is not swallowed.
  for (const auto& g : wanted) {
    if (!grabs.count(g)) XGrabKey(dpy, g.first, g.second, root, False, GrabModeAsync, GrabModeAsync);
  }
  grabs = std::move(wanted);
  XFlush(dpy);
}

void KeyboardListener::Impl::run() {
  pthread_setname_np(pthread_self(), "tilvo-keys-hook");
  Display* dpy = display.get();
  const int fd = ConnectionNumber(dpy);
  while (running.load()) {
    sync_grabs();
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode) continue;
      if (!XGetEventData(dpy, &ev.xcookie)) continue;
      handle_raw(static_cast<XIRawEvent*>(ev.xcookie.data), ev.xcookie.evtype);
      XFreeEventData(dpy, &ev.xcookie);
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 10);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
      std::fputs("Keyboard hook lost its X connection\n", stderr);
      break;
    }
  }
  if (!grabs.empty()) {
    for (const auto& g : grabs) XUngrabKey(dpy, g.first, g.second, DefaultRootWindow(dpy));
    XFlush(dpy);
  }
  sender.reset();  // the queue reports closed
}

orvak::Result<std::unique_ptr<KeyboardListener>> KeyboardListener::create(std::shared_ptr<BlockingHotkeys> blocking) {
  auto impl = std::make_unique<Impl>();
  std::string error;
  impl->display = orvak::platform::x11::open_display(&error);
  if (!impl->display) return orvak::fail(error);
  Display* dpy = impl->display.get();
  int event = 0, err = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &impl->xi_opcode, &event, &err))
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
  XSync(dpy, False);
  impl->blocking = std::move(blocking);
  auto [tx, rx] = orvak::make_channel<KeyEvent>();
  impl->sender = std::move(tx);
  impl->receiver = std::move(rx);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<KeyboardListener>(new KeyboardListener(std::move(impl)));
}

KeyboardListener::KeyboardListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KeyboardListener::~KeyboardListener() {
  impl_->running.store(false);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::optional<KeyEvent> KeyboardListener::try_recv() {
  KeyEvent out;
  if (impl_->receiver.try_recv(out) == orvak::RecvStatus::message) return out;
  return std::nullopt;
}

orvak::RecvStatus KeyboardListener::recv_timeout(std::chrono::milliseconds timeout, KeyEvent& out) {
  return impl_->receiver.recv_for(timeout, out);
}

}  // namespace tilvo_keys
