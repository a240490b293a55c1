#include "platform/x11/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "platform/x11/display.h"
#include "utils/utf8.h"

namespace orvak::platform::x11 {
namespace {

// Clients pick up a changed key mapping only when they get round to looking the key up, which a
// busy application does late: it then sees the server's mapping of that moment. So the spare
// keycodes keep their temporary meaning until the next text needs them (or the keyboard is
// closed), and at least this long after the last key that used them.
constexpr auto kRemapGrace = std::chrono::milliseconds(100);

struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

constexpr std::string_view kLogTarget = "tilvo_app_lib::x11";

}  // namespace

struct Keyboard::Impl {
  DisplayPtr display;
  std::vector<KeyCode> spare_codes;  // keycodes that carry no keysym at all
  std::size_t next_spare = 0;
  std::unordered_map<Keysym, KeyCode> spare_of;  // spare keycodes mapped for typing, by keysym
  std::chrono::steady_clock::time_point last_spare_use;

  ~Impl() { restore_spares(); }

  // Mapping changes of others (a layout switch) reach us as events; type_text undoes our own
  // temporary mappings before this runs, so the cache describes the real layout.
  void refresh_mapping() {
    while (XPending(display.get()) > 0) {
      XEvent event;
      XNextEvent(display.get(), &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  std::optional<KeyPlace> find(Keysym keysym) {
    KeyCode code = XKeysymToKeycode(display.get(), keysym);
    if (code == 0) return std::nullopt;
    if (XkbKeycodeToKeysym(display.get(), code, 0, 0) == keysym) return KeyPlace{code, false};
    if (XkbKeycodeToKeysym(display.get(), code, 0, 1) == keysym) return KeyPlace{code, true};
    return std::nullopt;
  }

  void find_spare_codes() {
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display.get(), &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (!map) return;
    for (int code = min_code; code <= max_code; ++code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i)
        if (map[(code - min_code) * per_code + i] != NoSymbol) empty = false;
      if (empty) spare_codes.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
  }

  bool fake(KeyCode code, bool press) {
    return XTestFakeKeyEvent(display.get(), code, press ? True : False, CurrentTime) != 0;
  }

  Status<> send(KeyPlace place, KeyDirection direction) {
    KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    bool ok = true;
    if (place.shifted && direction != KeyDirection::Release) ok = ok && fake(shift, true);
    if (direction != KeyDirection::Release) ok = ok && fake(place.code, true);
    if (direction != KeyDirection::Press) ok = ok && fake(place.code, false);
    if (place.shifted && direction != KeyDirection::Press) ok = ok && fake(shift, false);
    XSync(display.get(), False);
    if (!ok) return fail("the X server refused a synthetic key event");
    return done;
  }

  void map_spare(KeyCode code, Keysym keysym) {
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display.get(), code, 2, syms, 1);
    XSync(display.get(), False);
  }

  // The server's current first keysym of a keycode (not Xlib's cache).
  Keysym server_keysym(KeyCode code) {
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display.get(), code, 1, &per_code);
    Keysym first = syms && per_code > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    return first;
  }

  void restore_spares() {
    if (spare_of.empty()) return;
    std::this_thread::sleep_until(last_spare_use + kRemapGrace);
    for (const auto& [keysym, code] : spare_of) {
      // A layout switch since may have given the keycode a real meaning: leave that alone.
      if (server_keysym(code) != keysym) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display.get(), code, 2, none, 1);
    }
    XSync(display.get(), False);
    spare_of.clear();
    next_spare = 0;
  }

  Status<> send_spare(KeyCode code) {
    auto failure = send(KeyPlace{code, false}, KeyDirection::Click);
    last_spare_use = std::chrono::steady_clock::now();
    return failure;
  }

  // A modifier key still down when a text is typed turns each character into a chord: the text
  // never appears, and Control or Alt with letters runs the application's shortcuts (closes a
  // tab, quits). Such a key is a synthetic press whose release never came (a program ended
  // between the two, as one killed in the middle of a paste chord does) or one the user still
  // holds after the shortcut. Its release is sent first, as the typing's own events are.
  void release_held_modifiers() {
    char keys[32] = {0};
    if (!XQueryKeymap(display.get(), keys)) return;
    XModifierKeymap* map = XGetModifierMapping(display.get());
    if (!map) return;
    std::string released;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[i];
      if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
      keys[code / 8] &= static_cast<char>(~(1 << (code % 8)));  // a key on two modifiers once
      fake(code, false);
      const char* name = XKeysymToString(XkbKeycodeToKeysym(display.get(), code, 0, 0));
      released += (released.empty() ? "" : ", ") + std::string(name ? name : std::to_string(code));
    }
    XFreeModifiermap(map);
    if (released.empty()) return;
    XSync(display.get(), False);
    log::info(kLogTarget, "Released the modifier keys held down before typing: {}", released);
  }

  Status<> type_keysym(Keysym keysym) {
    if (auto place = find(keysym)) return send(*place, KeyDirection::Click);
    if (auto it = spare_of.find(keysym); it != spare_of.end()) return send_spare(it->second);
    if (spare_codes.empty()) return fail("no spare keycode is free to type this character");
    if (next_spare == spare_codes.size()) restore_spares();  // all in use: let clients catch up
    KeyCode code = spare_codes[next_spare++];
    map_spare(code, keysym);
    spare_of[keysym] = code;
    return send_spare(code);
  }
};

Keyboard::Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Keyboard::~Keyboard() = default;

Result<std::unique_ptr<Keyboard>> Keyboard::open() {
  auto opened = open_display();
  if (!opened) return fail(opened.error());
  auto impl = std::make_unique<Impl>();
  impl->display = std::move(opened).value();
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(impl->display.get(), &event_base, &error_base, &major, &minor))
    return fail("The X server has no XTest extension");
  impl->find_spare_codes();
  return std::unique_ptr<Keyboard>(new Keyboard(std::move(impl)));
}

Status<> Keyboard::send_key(Keysym keysym, KeyDirection direction) {
  impl_->refresh_mapping();
  auto place = impl_->find(keysym);
  if (!place) return fail("no key on the current layout produces keysym 0x" + std::to_string(keysym));
  return impl_->send(*place, direction);
}

Status<> Keyboard::type_text(std::string_view utf8_text) {
  auto text = orvak::utils::utf8::decode(utf8_text);
  if (!text) return fail("the text is not valid UTF-8");
  if (text->find(U'\0') != std::u32string::npos) return fail("the text contains a NUL character");
  impl_->restore_spares();
  impl_->refresh_mapping();
  impl_->release_held_modifiers();
  for (char32_t cp : *text) {
    if (cp == U'\r') continue;  // a CR LF pair is one Return
    if (auto typed = impl_->type_keysym(keysym_for_codepoint(cp)); !typed) return typed;
  }
  return done;
}

Result<std::pair<int, int>> Keyboard::pointer_position() {
  Display* display = impl_->display.get();
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return fail("the pointer is on another screen");
  return std::make_pair(root_x, root_y);
}

}  // namespace orvak::platform::x11
