#include "shortcut/global_shortcut_impl.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

#include "logging/log.h"
#include "platform/x11/display.h"
#include "shell/app_handle.h"
#include "tilvo_keys/hotkey.h"
#include "tilvo_keys/key_symbols.h"
#include "utils/text.h"

namespace orvak::shortcut {
namespace {

// Grabs are made once per combination of the lock modifiers so CapsLock or NumLock never
// keep a shortcut from firing.
constexpr unsigned kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kShortcutMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// X reports a refused grab asynchronously; this handler catches the errors of the service's
// own connection and hands every other one to the handler that was there before.
std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> trapped_error{0};
XErrorHandler previous_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
  if (display == trapped_display.load()) {
    trapped_error.store(event->error_code);
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

const char* modifier_words[] = {"alt", "cmd", "win", "ctrl", "meta", "shift", "super", "control", "command",
                                "windows", "option"};

bool is_modifier_word(std::string_view token) {
  for (const char* w : modifier_words) {
    if (token == w) return true;
  }
  return false;
}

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

struct GlobalShortcutService::Impl {
  shell::AppHandle* app = nullptr;
  platform::x11::DisplayPtr display;
  mutable std::mutex mutex;  // Xlib calls on the connection and the handler table
  std::map<std::pair<unsigned, std::uint32_t>, Handler> handlers;
  std::map<std::pair<unsigned, std::uint32_t>, bool> held;  // auto-repeat gives one press
  std::atomic<bool> running{true};
  std::thread thread;

  void run();
  void dispatch(const XKeyEvent& ev, bool pressed);
};

void GlobalShortcutService::Impl::dispatch(const XKeyEvent& ev, bool pressed) {
  const auto keysym = static_cast<std::uint32_t>(XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(ev.keycode), 0, 0));
  const unsigned mods = ev.state & kShortcutMask;
  const auto id = std::make_pair(mods, keysym);
  Handler handler;
  {
    std::lock_guard lock(mutex);
    auto it = handlers.find(id);
    if (it == handlers.end()) {
      // A release after a modifier went up first: release whatever this key held.
      if (pressed) return;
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
    bool& down = held[id];
    if (down == pressed) return;
    down = pressed;
    handler = it->second;
  }
  GlobalShortcut fired{mods, keysym};
  app->run_on_main_thread([handler, fired, pressed, app = app] {
    handler(*app, fired, pressed ? ShortcutState::Pressed : ShortcutState::Released);
  });
}

void GlobalShortcutService::Impl::run() {
  pthread_setname_np(pthread_self(), "global-shortcut");
  const int fd = ConnectionNumber(display.get());
  while (running.load()) {
    for (;;) {
      XEvent ev;
      {
        std::lock_guard lock(mutex);
        if (XPending(display.get()) <= 0) break;
        XNextEvent(display.get(), &ev);
      }
      if (ev.type == KeyPress || ev.type == KeyRelease) dispatch(ev.xkey, ev.type == KeyPress);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && (p.revents & (POLLHUP | POLLERR))) {
      log::error(kGlobalLogTarget, "Global shortcuts lost the X connection");
      break;
    }
  }
}

Result<std::shared_ptr<GlobalShortcutService>> GlobalShortcutService::create(shell::AppHandle& app) {
  auto impl = std::make_shared<Impl>();
  impl->app = &app;
  std::string error;
  impl->display = platform::x11::open_display(&error);
  if (!impl->display) return fail(error);
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(trap_errors); });
  // Held keys repeat as presses only, without the synthetic releases in between.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(impl->display.get(), True, &supported);
  auto service = std::shared_ptr<GlobalShortcutService>(new GlobalShortcutService(std::move(impl)));
  service->impl_->thread = std::thread([impl = service->impl_] { impl->run(); });
  return service;
}

GlobalShortcutService::GlobalShortcutService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlobalShortcutService::~GlobalShortcutService() {
  impl_->running.store(false);
  if (!impl_->thread.joinable()) return;
  // A handler running on the service's own thread may hold the last reference.
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // the thread keeps its own reference and ends at its next check
    return;
  }
  impl_->thread.join();
}

Result<GlobalShortcut> GlobalShortcutService::parse(std::string_view text) const {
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
  const auto bits = hotkey->modifiers.bits;
  if (bits & ::tilvo_keys::Modifiers::CTRL) s.modifiers |= ControlMask;
  if (bits & ::tilvo_keys::Modifiers::SHIFT) s.modifiers |= ShiftMask;
  if (bits & ::tilvo_keys::Modifiers::OPT) s.modifiers |= Mod1Mask;
  if (bits & ::tilvo_keys::Modifiers::CMD) s.modifiers |= Mod4Mask;
  s.keysym = *keysym;
  return s;
}

bool GlobalShortcutService::is_registered(const GlobalShortcut& shortcut) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handlers.count({shortcut.modifiers, shortcut.keysym}) > 0;
}

Status GlobalShortcutService::register_shortcut(const GlobalShortcut& shortcut, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  Display* dpy = impl_->display.get();
  const int code = XKeysymToKeycode(dpy, shortcut.keysym);
  if (code == 0) return fail("the key has no key code on this keyboard layout");
  trapped_display.store(dpy);
  trapped_error.store(0);
  for (unsigned lock_mask : kLockCombos)
    XGrabKey(dpy, code, shortcut.modifiers | lock_mask, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const int error = trapped_error.exchange(0);
  if (error != 0) {
    for (unsigned lock_mask : kLockCombos) XUngrabKey(dpy, code, shortcut.modifiers | lock_mask, DefaultRootWindow(dpy));
    XSync(dpy, False);
    trapped_error.store(0);
    return fail(error == BadAccess ? "the combination is grabbed by another application"
                                   : fmt::format("the X server refused the grab (error {})", error));
  }
  impl_->handlers[{shortcut.modifiers, shortcut.keysym}] = std::move(handler);
  return done;
}

Status GlobalShortcutService::unregister_shortcut(const GlobalShortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->handlers.find({shortcut.modifiers, shortcut.keysym});
  if (it == impl_->handlers.end()) return fail("the shortcut is not registered");
  Display* dpy = impl_->display.get();
  const int code = XKeysymToKeycode(dpy, shortcut.keysym);
  for (unsigned lock_mask : kLockCombos) XUngrabKey(dpy, code, shortcut.modifiers | lock_mask, DefaultRootWindow(dpy));
  XSync(dpy, False);
  impl_->handlers.erase(it);
  impl_->held.erase({shortcut.modifiers, shortcut.keysym});
  return done;
}

std::string GlobalShortcutService::text_form(const GlobalShortcut& shortcut) const {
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

void on_global_shortcut_event(const std::string& binding_id, const GlobalShortcut& own, shell::AppHandle& app,
                              const GlobalShortcut& fired, ShortcutState state) {
  if (!(fired == own)) return;
  auto service = app.try_state<GlobalShortcutService>();
  const std::string text = service ? service->text_form(fired) : std::string();
  const bool pressed = state == ShortcutState::Pressed;
  log::debug(kGlobalLogTarget, "Shortcut event: binding={}, shortcut={}, state={}", binding_id, text,
             pressed ? "Pressed" : "Released");
  handle_shortcut_event(app, binding_id, text, pressed);
}

}  // namespace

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
  auto service = service_of(app);
  if (!service) return fail(fmt::format("Failed to parse shortcut '{}': {}", key_text, service.error()));
  if (auto parsed = (*service)->parse(key_text); !parsed)
    return fail(fmt::format("Failed to parse shortcut '{}': {}", key_text, parsed.error()));
  return done;
}

Status register_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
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
  if ((*service)->is_registered(*parsed)) {
    auto error = fmt::format("Shortcut '{}' is already in use", text);
    log::warn(kGlobalLogTarget, "{}", error);
    return fail(error);
  }
  const GlobalShortcut own = *parsed;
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

Status unregister_global_shortcut(shell::AppHandle& app, const settings::ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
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

void init_shortcuts(shell::AppHandle& app) {
  const auto defaults = settings::get_default_settings().bindings;
  const auto current = settings::get_settings(app);
  for (const auto& [id, default_binding] : defaults) {
    if (id == "cancel") continue;
    if (id == "transcribe_with_post_process" && !current.post_process_enabled) continue;
    auto stored = current.bindings.find(id);
    const auto& binding = stored != current.bindings.end() ? stored->second : default_binding;
    if (auto r = register_global_shortcut(app, binding); !r)
      log::error(kGlobalLogTarget, "Failed to register shortcut {} during init: {}", id, r.error());
  }
}

}  // namespace global_shortcut_impl
}  // namespace orvak::shortcut
