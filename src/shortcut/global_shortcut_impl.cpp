/*
 * Turns key combinations into press and release events for shortcut bindings, using X11 key grabs
 * or, in a Wayland session, the desktop portal. On X11 a service owns one connection, a table of
 * handlers and a thread that starts with the first registration; the thread reads key events,
 * matches them by modifiers and keysym, and posts the handlers to the main thread. One mutex
 * guards the connection and the tables, since registration happens on other threads. If the
 * connection breaks, held shortcuts are released and the grabs are rebuilt from the handler table.
 * The functions below the service validate text, choose between X11 and portal, and report errors,
 * and a backend class offers them through a common interface, where the service must be prepared
 * before bindings can be registered.
 */
#include "shortcut/global_shortcut_impl.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <vector>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/portal/global_shortcuts.h"
#include "platform/session/session.h"
#include "platform/x11/display.h"
#include "platform/x11/key_grabs.h"
#include "shell/app_handle.h"
#include "shortcut/backend.h"
#include "shortcut/portal_shortcuts.h"
#include "tilvo_keys/hotkey.h"
#include "tilvo_keys/key_symbols.h"
#include "utils/text.h"

namespace orvak::shortcut {
namespace {

namespace x11 = platform::x11;

const char* modifier_words[] = {"alt", "cmd", "win", "ctrl", "meta", "shift", "super", "control", "command",
                                "windows", "option"};

// Compares exactly, so the caller has to trim and lower-case the token first, as
// validate_global_shortcut does.
bool is_modifier_word(std::string_view token) {
  for (const char* w : modifier_words) {
    if (token == w) return true;
  }
  return false;
}

// Cuts at each "+" and keeps empty pieces. "ctrl+space" finds the plus at 4, takes "ctrl", goes on
// from 5 and ends with "space". Empty text gives one empty piece, so the result is never an empty
// list.
std::vector<std::string> split_plus(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    parts.emplace_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

}  // namespace

// State shared by the service object and its thread. Both hold it through a shared_ptr, so it
// lives until the later of the two lets go, even when the thread has been detached.
struct GlobalShortcutService::Impl {
  shell::AppHandle* app = nullptr;
  platform::x11::DisplayPtr display;
  std::atomic<bool> connection_lost{false};
  bool repeats_detected = false;  // set by connect(), read by the service thread that runs it
  mutable std::mutex mutex;  // Xlib calls on the connection and the handler table
  // Keyed by modifier mask and keysym. This table, not the X server, is the lasting record of what
  // is registered: connect() rebuilds the grabs from it.
  std::map<std::pair<unsigned, std::uint32_t>, Handler> handlers;
  std::map<std::pair<unsigned, std::uint32_t>, bool> held;  // auto-repeat gives one press
  std::atomic<bool> running{true};
  // Written to stop the thread, or after another thread's Xlib calls, which may have read
  // events into the connection's queue that the sleeping thread would not see on the socket.
  int wake_fd = -1;
  std::thread thread;  // started with the first shortcut: until then there is nothing to hear

  // The eventfd adds up writes until it is read, so several wakes before the thread gets to run
  // cost one pass, and a wake sent just before poll starts is not lost. A failed write is ignored.
  void wake() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
    (void)ignored;
  }
  void run();
  bool pump();
  void reconnect();
  Status connect();
  void dispatch(const XKeyEvent& ev, bool pressed);
  void release_held();
  // Other threads read display under the mutex, so a caller must hold it while the service is in
  // use; the destructor needs no lock because nobody else has a reference by then. The raw pointer
  // is saved because reset() clears it, and it must not be used as a live connection afterwards.
  void close_display() {
    Display* raw = display.get();
    display.reset();
    if (raw) x11::forget_connection(raw);
  }
  ~Impl() {
    close_display();
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

// Matches one key event to a handler and posts the call to the main thread. Must be called without
// the mutex, which it takes itself. The handler is copied out under the lock, so the posted call
// stays valid if the shortcut is unregistered before it runs.
void GlobalShortcutService::Impl::dispatch(const XKeyEvent& ev, bool pressed) {
  // Group 0 and level 0 give the key's unshifted symbol whatever modifiers are down. With Shift
  // held, the A key still yields the keysym for "a", and Shift counts only through the modifier
  // mask.
  const auto keysym = static_cast<std::uint32_t>(XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(ev.keycode), 0, 0));
  const unsigned mods = ev.state & x11::shortcut_modifier_mask();
  const auto id = std::make_pair(mods, keysym);
  Handler handler;
  {
    std::lock_guard lock(mutex);
    auto it = handlers.find(id);
    if (it == handlers.end()) {
      // A release after a modifier went up first: release whatever this key held.
      if (pressed) return;
      // Example: Ctrl+Space is held and Ctrl goes up first. The release of Space then arrives with
      // modifiers 0, and if plain Space is not registered the lookup fails. The loop compares the
      // keysym alone, finds the entry for ControlMask with Space still down, and sends its
      // release.
      for (auto& [key, down] : held) {
        if (key.second == keysym && down) {
          down = false;
          if (auto h = handlers.find(key); h != handlers.end()) {
            auto fired = GlobalShortcut{key.first, key.second};
            auto cb = h->second;
            app->run_on_main_thread([cb, fired, app = app] { cb(*app, fired, ShortcutState::Released); });
          }
        }
      }
      return;
    }
    // A new entry starts as false, so a release with no press before it equals the stored state
    // and is dropped. A second press while the key is down is dropped the same way, which leaves
    // one event for each real change.
    bool& down = held[id];
    if (down == pressed) return;
    down = pressed;
    handler = it->second;
  }
  GlobalShortcut fired{mods, keysym};
  // Captures the app pointer itself rather than this, so the posted call does not depend on Impl
  // still being alive.
  app->run_on_main_thread([handler, fired, pressed, app = app] {
    handler(*app, fired, pressed ? ShortcutState::Pressed : ShortcutState::Released);
  });
}

// Reads what the connection holds; false once the connection is gone.
bool GlobalShortcutService::Impl::pump() {
  for (;;) {
    XEvent ev;
    {
      // The lock covers one event at a time and ends before dispatch, which locks the same
      // non-recursive mutex. Registrations on other threads can get in between events. XNextEvent
      // cannot block here because XPending has just reported an event.
      std::lock_guard lock(mutex);
      if (connection_lost.load() || XPending(display.get()) <= 0) break;
      XNextEvent(display.get(), &ev);
      // Where the server cannot send repeats as presses only, a repeat's release is no letting go.
      if (ev.type == KeyRelease && !repeats_detected &&
          x11::is_repeat_release(display.get(), ev.xkey.keycode, ev.xkey.time))
        continue;
    }
    if (ev.type == KeyPress || ev.type == KeyRelease) dispatch(ev.xkey, ev.type == KeyPress);
  }
  // Checked again after the loop, since XPending may itself be the call that finds the connection
  // broken. Going on to poll would then wait on a dead connection.
  if (connection_lost.load()) return false;
  pollfd p[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // No timeout: the thread uses no processor time while idle and depends on wake() to notice a
  // stop request or events queued by another thread.
  const int r = poll(p, 2, -1);
  if (r > 0 && (p[1].revents & POLLIN)) {
    std::uint64_t count;
    ssize_t ignored = ::read(wake_fd, &count, sizeof count);
    (void)ignored;
  }
  // Only a hang-up or error on the X socket counts as a loss. If poll itself fails, for instance
  // when a signal interrupts it, the result is true and run() simply calls pump() again.
  return !(r > 0 && (p[0].revents & (POLLHUP | POLLERR)));
}

// A shortcut held when the connection broke gets its release, so no dictation stays held.
void GlobalShortcutService::Impl::release_held() {
  // Collected under the lock and posted after it, so no outside code runs while the mutex is held.
  // Clearing the flags also matters for later: with a flag left true, the first press after
  // reconnecting would be dropped as a repeat.
  std::vector<std::pair<Handler, GlobalShortcut>> released;
  {
    std::lock_guard lock(mutex);
    for (auto& [key, down] : held) {
      if (!down) continue;
      down = false;
      if (auto h = handlers.find(key); h != handlers.end()) released.emplace_back(h->second, GlobalShortcut{key.first, key.second});
    }
  }
  for (auto& [handler, shortcut] : released) {
    app->run_on_main_thread([handler, shortcut, app = app] { handler(*app, shortcut, ShortcutState::Released); });
  }
}

// Opens the connection and grabs every registered shortcut on it (on a reconnect; the first
// connection has none yet).
Status GlobalShortcutService::Impl::connect() {
  auto connected = platform::x11::open_display();
  if (!connected) return fail(connected.error());
  auto opened = std::move(connected).value();
  Display* dpy = opened.get();
  // Reset before the loss hook gets the pointer. Done the other way round, a loss reported in
  // between would be wiped out.
  connection_lost.store(false);
  x11::survive_connection_loss(dpy, &connection_lost);
  // Held keys repeat as presses only, without the synthetic releases in between.
  repeats_detected = x11::detect_auto_repeat(dpy);
  // Held from the first grab until display is set. Until then other threads see no display:
  // register_shortcut refuses, and unregister_shortcut only edits the table. No change to the
  // table can therefore slip in between the grabs and the new connection becoming usable.
  std::lock_guard lock(mutex);
  for (const auto& [key, handler] : handlers) {
    const int code = XKeysymToKeycode(dpy, key.second);
    // A key the current layout lacks is skipped but stays in the table, so the next reconnect
    // tries it again. A refused grab is likewise only logged and does not fail the connection.
    if (code == 0) continue;
    if (int error = x11::grab_key_variants(dpy, code, key.first); error != 0)
      log::warn(kGlobalLogTarget, "A shortcut could not be grabbed again after reconnecting (X error {})", error);
  }
  display = std::move(opened);
  return done;
}

// Runs on the service thread. Releases go out first, so a shortcut does not count as held during a
// retry that may take long. The old display is then closed under the lock, which makes
// registrations fail cleanly until connect() installs a new one.
void GlobalShortcutService::Impl::reconnect() {
  log::error(kGlobalLogTarget, "Global shortcuts lost the X connection; reconnecting");
  release_held();
  {
    std::lock_guard lock(mutex);
    close_display();
  }
  // The running flag is passed in so that the retries can end when the service is being destroyed.
  // Ending without a connection is not logged.
  const bool back = x11::retry_with_backoff(running, [this] {
    auto connected = connect();
    if (!connected) log::debug(kGlobalLogTarget, "Reconnecting to the X server failed: {}", connected.error());
    return connected.ok();
  });
  if (back) log::info(kGlobalLogTarget, "Global shortcuts reconnected to the X server");
}

void GlobalShortcutService::Impl::run() {
  // Linux allows 15 characters plus the terminator for a thread name, and this one has exactly 15.
  // A longer name would make the call fail and leave the thread unnamed.
  pthread_setname_np(pthread_self(), "global-shortcut");
  while (running.load()) {
    // The flag is read again after pump(), because a stop may have arrived while it slept;
    // reconnecting would then only delay the shutdown.
    if (!pump() && running.load()) reconnect();
  }
}

// Connects at once, so a missing X server is reported to the caller rather than found later by the
// thread. No thread is started here. On either failure Impl's destructor closes whatever was
// already opened.
Result<std::shared_ptr<GlobalShortcutService>> GlobalShortcutService::create(shell::AppHandle& app) {
  auto impl = std::make_shared<Impl>();
  impl->app = &app;
  if (auto connected = impl->connect(); !connected) return fail(connected.error());
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail(fmt::format("cannot create an eventfd: {}", std::strerror(errno)));
  return std::shared_ptr<GlobalShortcutService>(new GlobalShortcutService(std::move(impl)));
}

GlobalShortcutService::GlobalShortcutService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlobalShortcutService::~GlobalShortcutService() {
  // Must come before wake(): the thread tests the flag after waking, and with the order reversed
  // it could go back to sleep and leave join() waiting.
  impl_->running.store(false);
  if (!impl_->thread.joinable()) return;
  impl_->wake();
  // A handler running on the service's own thread may hold the last reference.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // the thread keeps its own reference and ends at its next check
    return;
  }
  impl_->thread.join();
}

Result<GlobalShortcut> GlobalShortcutService::parse(std::string_view text) const { return parse_global_shortcut(text); }

// Works on text alone and needs no X connection, which is why the Wayland path can use it for
// validation. "Control + Space" is split, trimmed and joined to "Control+Space" before parsing.
// Text without a main key, with fn, or with a key that has no keysym is refused with a message for
// the user.
Result<GlobalShortcut> parse_global_shortcut(std::string_view text) {
  // Blanks around a "+" are allowed here ("Control + Space").
  std::string tidy;
  for (const auto& piece : split_plus(text)) {
    if (!tidy.empty()) tidy += '+';
    tidy += utils::trim_unicode_whitespace(piece);
  }
  auto hotkey = ::tilvo_keys::parse_hotkey(tidy);
  if (!hotkey) return fail(hotkey.error().text);
  if (!hotkey->key) return fail("a shortcut needs a main key");
  if (hotkey->modifiers.bits & ::tilvo_keys::Modifiers::FN) return fail("the fn key cannot be grabbed");
  auto keysym = ::tilvo_keys::keysym_for_key(*hotkey->key);
  if (!keysym) return fail(fmt::format("the key {} cannot be grabbed", ::tilvo_keys::key_text(*hotkey->key)));
  GlobalShortcut s;
  s.modifiers = ::tilvo_keys::x_modifier_mask(hotkey->modifiers);
  s.keysym = *keysym;
  return s;
}

bool GlobalShortcutService::is_registered(const GlobalShortcut& shortcut) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handlers.count({shortcut.modifiers, shortcut.keysym}) > 0;
}

// The grab comes first and the table entry second, so a refused grab leaves no handler behind. An
// existing entry for the same combination would be overwritten without an error, so callers check
// is_registered beforehand.
Status GlobalShortcutService::register_shortcut(const GlobalShortcut& shortcut, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->display || impl_->connection_lost.load()) return fail("the X connection is lost");
  Display* dpy = impl_->display.get();
  const int code = XKeysymToKeycode(dpy, shortcut.keysym);
  if (code == 0) return fail("the key has no key code on this keyboard layout");
  const int error = x11::grab_key_variants(dpy, code, shortcut.modifiers);
  if (error != 0) {
    // BadAccess is the X error for a combination that another client has already grabbed, so it
    // gets a message the user can act on.
    return fail(error == BadAccess ? "the combination is grabbed by another application"
                                   : fmt::format("the X server refused the grab (error {})", error));
  }
  impl_->handlers[{shortcut.modifiers, shortcut.keysym}] = std::move(handler);
  if (!impl_->thread.joinable()) {
    // The thread gets its own shared_ptr to Impl. It needs no wake on this path, since its first
    // act is to empty the event queue, including anything the grab has read in.
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
  } else {
    impl_->wake();
  }
  return done;
}

Status GlobalShortcutService::unregister_shortcut(const GlobalShortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->handlers.find({shortcut.modifiers, shortcut.keysym});
  if (it == impl_->handlers.end()) return fail("the shortcut is not registered");
  // Without a connection the grab went with it; a reconnect grabs only what is still listed.
  if (impl_->display && !impl_->connection_lost.load()) {
    Display* dpy = impl_->display.get();
    x11::ungrab_key_variants(dpy, XKeysymToKeycode(dpy, shortcut.keysym), shortcut.modifiers);
    // Sends the ungrab to the server and waits until it has been processed. This round trip can
    // also pull key events into Xlib's queue, hence the wake that follows.
    XSync(dpy, False);
    if (impl_->thread.joinable()) impl_->wake();
  }
  impl_->handlers.erase(it);
  // Dropping the held state lets a later registration of the same combination start as not
  // pressed.
  impl_->held.erase({shortcut.modifiers, shortcut.keysym});
  return done;
}

std::string GlobalShortcutService::text_form(const GlobalShortcut& shortcut) const {
  return global_shortcut_text(shortcut);
}

// Builds one fixed spelling whatever the user typed, with modifiers in the order ctrl, alt, shift,
// super. A mask of 5, which is ShiftMask 1 plus ControlMask 4, gives "ctrl+shift" followed by the
// key in lower case. A keysym without a known key leaves just the modifiers.
std::string global_shortcut_text(const GlobalShortcut& shortcut) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (shortcut.modifiers & ControlMask) add("ctrl");
  if (shortcut.modifiers & Mod1Mask) add("alt");
  if (shortcut.modifiers & ShiftMask) add("shift");
  if (shortcut.modifiers & Mod4Mask) add("super");
  if (auto key = ::tilvo_keys::key_for_keysym(shortcut.keysym)) add(utils::ascii_lower(::tilvo_keys::key_text(*key)));
  return out;
}

namespace {

Result<std::shared_ptr<GlobalShortcutService>> service_of(shell::AppHandle& app) {
  if (auto service = app.try_state<GlobalShortcutService>()) return service;
  return fail("The global-shortcut service is not available");
}

// In a Wayland session the desktop's portal holds the shortcuts instead of X key grabs.
Result<std::shared_ptr<PortalShortcutService>> portal_of(shell::AppHandle& app) {
  if (auto service = app.try_state<PortalShortcutService>()) return service;
  return fail("The global-shortcut service is not available");
}

// Sends all usable bindings to the portal in one request. With several bindings an invalid one is
// logged and left out, so it does not cost the user the others; a single invalid binding is
// returned as the error, because the caller asked for exactly that one.
Status register_with_portal(shell::AppHandle& app, const std::vector<settings::ShortcutBinding>& bindings) {
  auto portal = portal_of(app);
  if (!portal) return fail(portal.error());
  std::vector<settings::ShortcutBinding> valid;
  for (const auto& binding : bindings) {
    if (auto v = validate_global_shortcut(app, binding.current_binding); !v) {
      log::warn(kGlobalLogTarget, "Invalid shortcut '{}': {}", binding.current_binding, v.error());
      if (bindings.size() == 1) return v;
      continue;
    }
    valid.push_back(binding);
  }
  if (auto registered = (*portal)->register_bindings(valid); !registered) {
    std::string texts;
    // The portal gives one result for the whole request, so the message lists every shortcut in
    // it, separated by commas.
    for (const auto& binding : valid) texts += (texts.empty() ? "" : ", ") + binding.current_binding;
    auto error = fmt::format("Couldn't register shortcut '{}': {}", texts, registered.error());
    log::error(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  return done;
}

void on_global_shortcut_event(const std::string& binding_id, const GlobalShortcut& own, shell::AppHandle& app,
                              const GlobalShortcut& fired, ShortcutState state) {
  if (!(fired == own)) return;
  const std::string text = global_shortcut_text(fired);
  const bool pressed = state == ShortcutState::Pressed;
  log::debug(kGlobalLogTarget, "Shortcut event: binding={}, shortcut={}, state={}", binding_id, text,
             pressed ? "Pressed" : "Released");
  // Passes on the fixed spelling from global_shortcut_text, not the text stored in the binding. A
  // binding written "Control + Space" is reported with "ctrl" as its modifier.
  handle_shortcut_event(app, binding_id, text, pressed);
}

}  // namespace

// Runs the cheap checks on the words first so the user gets a specific message, then lets the real
// parser decide. "Ctrl + Shift" becomes "ctrl" and "shift", both modifier words, and is refused;
// in "Ctrl + Space" the word "space" counts as the main key. An unknown word also counts as one
// here and is left to the parser.
Status validate_global_shortcut(shell::AppHandle& app, std::string_view key_text) {
  if (utils::trim_unicode_whitespace(key_text).empty()) return fail("Shortcut cannot be empty");
  const auto pieces = split_plus(key_text);
  std::vector<std::string> tokens;
  for (const auto& p : pieces) tokens.push_back(utils::ascii_lower(utils::trim_unicode_whitespace(p)));
  for (const auto& t : tokens) {
    if (t == "fn" || t == "function") return fail("The 'fn' key is not supported by global shortcuts");
  }
  bool has_main = false;
  for (const auto& t : tokens) has_main = has_main || !is_modifier_word(t);
  if (!has_main)
    return fail("Global shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers");
  if (platform::wayland_session()) {
    if (auto parsed = parse_global_shortcut(key_text); !parsed)
      return fail(fmt::format("Failed to parse shortcut '{}': {}", key_text, parsed.error()));
    return done;
  }
  auto service = service_of(app);
  if (!service) return fail(fmt::format("Failed to parse shortcut '{}': {}", key_text, service.error()));
  if (auto parsed = (*service)->parse(key_text); !parsed)
    return fail(fmt::format("Failed to parse shortcut '{}': {}", key_text, parsed.error()));
  return done;
}

// In an X session, validates, parses, refuses duplicates and only then grabs. Each failure is both
// logged and returned, except a missing service, which is just returned.
Status register_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  if (platform::wayland_session()) return register_with_portal(app, {binding});
  const std::string& text = binding.current_binding;
  if (auto v = validate_global_shortcut(app, text); !v) {
    log::warn(kGlobalLogTarget, "Invalid shortcut '{}': {}", text, v.error());
    return v;
  }
  auto service = service_of(app);
  if (!service) return fail(service.error());
  auto parsed = (*service)->parse(text);
  if (!parsed) {
    auto error = fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error());
    log::error(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  // This check keeps a second binding from silently taking over the first one's handler. It
  // compares parsed values, so two spellings of the same combination count as equal.
  if ((*service)->is_registered(*parsed)) {
    auto error = fmt::format("Shortcut '{}' is already in use", text);
    log::warn(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  const GlobalShortcut own = *parsed;
  // The handler keeps copies of the binding id and the combination, so it does not depend on the
  // binding passed in, which may be gone when a key is pressed.
  auto registered = (*service)->register_shortcut(own, [binding_id = binding.id, own](shell::AppHandle& a,
                                                                                      const GlobalShortcut& fired,
                                                                                      ShortcutState state) {
    on_global_shortcut_event(binding_id, own, a, fired, state);
  });
  if (!registered) {
    auto error = fmt::format("Couldn't register shortcut '{}': {}", text, registered.error());
    log::error(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  return done;
}

// Uses the binding's current text to find the grab, so it has to be called with the old binding
// before that text is changed.
Status unregister_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  if (platform::wayland_session()) {
    auto portal = portal_of(app);
    if (!portal) return fail(portal.error());
    if (auto r = (*portal)->unregister_binding(binding); !r) {
      auto error = fmt::format("Failed to unregister shortcut '{}': {}", text, r.error());
      log::error(kGlobalLogTarget, "{}", error);
      return fail(error);
    }
    return done;
  }
  auto service = service_of(app);
  if (!service) return fail(service.error());
  auto parsed = (*service)->parse(text);
  if (!parsed) {
    auto error = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text, parsed.error());
    log::error(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  if (auto r = (*service)->unregister_shortcut(*parsed); !r) {
    auto error = fmt::format("Failed to unregister shortcut '{}': {}", text, r.error());
    log::error(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  return done;
}

namespace global_shortcut_impl {

// Registers the bindings that startup_bindings selects. Failures are logged and not returned, so
// one shortcut that is already taken does not keep the remaining ones from being registered on
// X11.
void init_shortcuts(shell::AppHandle& app) {
  const auto current = settings::get_settings_for_shortcuts(app);
  if (platform::wayland_session()) {
    // One bind for all: each bind may show the desktop's dialog.
    if (auto r = register_with_portal(app, startup_bindings(current)); !r)
      log::error(kGlobalLogTarget, "Failed to register the shortcuts during init: {}", r.error());
    return;
  }
  for (const auto& binding : startup_bindings(current)) {
    if (auto r = register_global_shortcut(app, binding); !r)
      log::error(kGlobalLogTarget, "Failed to register shortcut {} during init: {}", binding.id, r.error());
  }
}

}  // namespace global_shortcut_impl

namespace {

// Presents both mechanisms as one backend. It holds no shortcut state of its own: the session type
// picks the service, and the app's managed state tells whether that service exists.
class GlobalShortcutBackend final : public ShortcutBackend {
public:
  explicit GlobalShortcutBackend(shell::AppHandle& app) : app_(app) {}
  settings::KeyboardImplementation implementation() const override {
    return settings::KeyboardImplementation::global_shortcut;
  }
  bool running() const override {
    if (platform::wayland_session()) return app_.try_state<PortalShortcutService>() != nullptr;
    return app_.try_state<GlobalShortcutService>() != nullptr;
  }
  // The desktop starts the grab service with the application; elsewhere it starts here.
  Status prepare() override {
    // Makes repeated calls harmless: with a service already managed, no second connection or
    // portal session is opened.
    if (running()) return done;
    if (platform::wayland_session()) {
      auto portal = PortalShortcutService::create(app_);
      if (!portal) {
        // A desktop without the service is a limit the README names, not a fault.
        if (portal.error() == platform::portal::kNoGlobalShortcuts)
          log::info(kLogTarget, "Failed to start the global-shortcut service: {}", portal.error());
        else
          log::error(kLogTarget, "Failed to start the global-shortcut service: {}", portal.error());
        return fail(portal.error());
      }
      app_.manage_once<PortalShortcutService>(*portal);
      return done;
    }
    auto service = GlobalShortcutService::create(app_);
    if (!service) {
      log::error(kLogTarget, "Failed to start the global-shortcut service: {}", service.error());
      return fail(service.error());
    }
    app_.manage_once<GlobalShortcutService>(*service);
    return done;
  }
  // Succeeds once the service exists, even if some shortcuts could not be registered; those
  // failures appear only in the log.
  Status start() override {
    if (auto prepared = prepare(); !prepared) return prepared;
    global_shortcut_impl::init_shortcuts(app_);
    return done;
  }
  Status register_binding(const settings::ShortcutBinding& binding) override {
    return register_global_shortcut(app_, binding);
  }
  Status unregister_binding(const settings::ShortcutBinding& binding) override {
    return unregister_global_shortcut(app_, binding);
  }
  Status check(std::string_view key_text) override { return validate_global_shortcut(app_, key_text); }

private:
  shell::AppHandle& app_;
};

}  // namespace

// The backend keeps a reference to the app, so the app must outlive the returned object. Nothing
// is connected or grabbed until prepare() or start() is called.
std::unique_ptr<ShortcutBackend> global_shortcut_backend(shell::AppHandle& app) {
  return std::make_unique<GlobalShortcutBackend>(app);
}
}  // namespace orvak::shortcut
