#include "platform/x11/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/x11/display.h"

namespace orvak::platform::x11 {
namespace {

// Clients pick up a changed key mapping when they next look a key up; the spare keycodes keep
// their temporary meaning at least this long after the last key that used them.
constexpr auto kRemapGrace = std::chrono::milliseconds(100);

struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

}  // namespace

struct Keyboard::Impl {
  DisplayPtr display;
  std::vector<KeyCode> spare_codes;  // keycodes that carry no keysym at all
  std::size_t next_spare = 0;
  std::vector<KeyCode> remapped;  // spare keycodes mapped during the current text
  std::unordered_map<Keysym, KeyCode> spare_of;  // what those keycodes carry now

  // Mapping changes of others (a layout switch) reach us as events; our own temporary
  // mappings are undone before this runs, so the cache always describes the real layout.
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

  std::optional<std::string> send(KeyPlace place, KeyDirection direction) {
    KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    bool ok = true;
    if (place.shifted && direction != KeyDirection::Release) ok = ok && fake(shift, true);
    if (direction != KeyDirection::Release) ok = ok && fake(place.code, true);
    if (direction != KeyDirection::Press) ok = ok && fake(place.code, false);
    if (place.shifted && direction != KeyDirection::Press) ok = ok && fake(shift, false);
    XSync(display.get(), False);
    if (!ok) return std::string("the X server refused a synthetic key event");
    return std::nullopt;
  }

  void map_spare(KeyCode code, Keysym keysym) {
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display.get(), code, 2, syms, 1);
    XSync(display.get(), False);
  }

  void restore_spares() {
    if (remapped.empty()) return;
    std::this_thread::sleep_for(kRemapGrace);
    for (KeyCode code : remapped) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display.get(), code, 2, none, 1);
    }
    XSync(display.get(), False);
    remapped.clear();
    spare_of.clear();
    next_spare = 0;
  }

  std::optional<std::string> type_keysym(Keysym keysym) {
    if (auto place = find(keysym)) return send(*place, KeyDirection::Click);
    if (auto it = spare_of.find(keysym); it != spare_of.end())
      return send(KeyPlace{it->second, false}, KeyDirection::Click);
    if (spare_codes.empty()) return std::string("no spare keycode is free to type this character");
    if (next_spare == spare_codes.size()) restore_spares();  // all in use: let clients catch up
    KeyCode code = spare_codes[next_spare++];
    map_spare(code, keysym);
    remapped.push_back(code);
    spare_of[keysym] = code;
    return send(KeyPlace{code, false}, KeyDirection::Click);
  }
};

Keyboard::Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Keyboard::~Keyboard() = default;

std::unique_ptr<Keyboard> Keyboard::open(std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->display = open_display(error);
  if (!impl->display) return nullptr;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(impl->display.get(), &event_base, &error_base, &major, &minor)) {
    if (error) *error = "The X server has no XTest extension";
    return nullptr;
  }
  impl->find_spare_codes();
  return std::unique_ptr<Keyboard>(new Keyboard(std::move(impl)));
}

std::optional<std::string> Keyboard::send_key(Keysym keysym, KeyDirection direction) {
  impl_->refresh_mapping();
  auto place = impl_->find(keysym);
  if (!place) return "no key on the current layout produces keysym 0x" + std::to_string(keysym);
  return impl_->send(*place, direction);
}

std::optional<std::string> Keyboard::type_text(std::string_view utf8) {
  auto text = decode_utf8(utf8);
  if (!text) return std::string("the text is not valid UTF-8");
  if (text->find(U'\0') != std::u32string::npos) return std::string("the text contains a NUL character");
  impl_->refresh_mapping();
  std::optional<std::string> failure;
  for (char32_t cp : *text) {
    if (cp == U'\r') continue;  // a CR LF pair is one Return
    failure = impl_->type_keysym(keysym_for_codepoint(cp));
    if (failure) break;
  }
  impl_->restore_spares();
  return failure;
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace orvak::platform::x11
