#include "tilvo_keys/key_symbols.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>
#include <X11/X.h>

#include <unordered_map>
#include <utility>

namespace tilvo_keys {
namespace {

// Media keys live in the vendor range of the keysym space.
constexpr Keysym kAudioPlay = 0x1008FF14, kAudioStop = 0x1008FF15, kAudioPrev = 0x1008FF16,
                 kAudioNext = 0x1008FF17;

struct KeyPair {
  Key key;
  Keysym keysym;
};

// First entry per key is its main keysym; later ones only read back.
constexpr KeyPair kPairs[] = {
    {Key::PlayPause, kAudioPlay}, {Key::Stop, kAudioStop}, {Key::PrevTrack, kAudioPrev},
    {Key::NextTrack, kAudioNext}, {Key::Space, XK_space}, {Key::Return, XK_Return},
    {Key::Tab, XK_Tab}, {Key::Tab, XK_ISO_Left_Tab}, {Key::Escape, XK_Escape},
    {Key::Delete, XK_BackSpace}, {Key::ForwardDelete, XK_Delete}, {Key::Insert, XK_Insert},
    {Key::Pause, XK_Pause}, {Key::Home, XK_Home}, {Key::End, XK_End}, {Key::PageUp, XK_Prior},
    {Key::PageDown, XK_Next}, {Key::LeftArrow, XK_Left}, {Key::RightArrow, XK_Right},
    {Key::UpArrow, XK_Up}, {Key::DownArrow, XK_Down}, {Key::Minus, XK_minus},
    {Key::Equal, XK_equal}, {Key::LeftBracket, XK_bracketleft},
    {Key::RightBracket, XK_bracketright}, {Key::Backslash, XK_backslash},
    {Key::Semicolon, XK_semicolon}, {Key::Quote, XK_apostrophe}, {Key::Comma, XK_comma},
    {Key::Period, XK_period}, {Key::Slash, XK_slash}, {Key::Grave, XK_grave},
    {Key::Section, XK_section}, {Key::JisYen, XK_yen}, {Key::JisUnderscore, XK_underscore},
    {Key::JisEisu, XK_Eisu_toggle}, {Key::JisKana, XK_Hiragana_Katakana},
    {Key::KeypadDecimal, XK_KP_Decimal}, {Key::KeypadDecimal, XK_KP_Delete},
    {Key::KeypadMultiply, XK_KP_Multiply}, {Key::KeypadPlus, XK_KP_Add},
    {Key::KeypadClear, XK_Clear}, {Key::KeypadClear, XK_KP_Begin},
    {Key::KeypadDivide, XK_KP_Divide}, {Key::KeypadEnter, XK_KP_Enter},
    {Key::KeypadMinus, XK_KP_Subtract}, {Key::KeypadEquals, XK_KP_Equal},
    {Key::KeypadComma, XK_KP_Separator}, {Key::CapsLock, XK_Caps_Lock},
    {Key::ScrollLock, XK_Scroll_Lock}, {Key::NumLock, XK_Num_Lock},
    {Key::PrintScreen, XK_Print}, {Key::PrintScreen, XK_Sys_Req}, {Key::ContextMenu, XK_Menu},
    {Key::Keypad0, XK_KP_Insert}, {Key::Keypad1, XK_KP_End}, {Key::Keypad2, XK_KP_Down},
    {Key::Keypad3, XK_KP_Next}, {Key::Keypad4, XK_KP_Left}, {Key::Keypad6, XK_KP_Right},
    {Key::Keypad7, XK_KP_Home}, {Key::Keypad8, XK_KP_Up}, {Key::Keypad9, XK_KP_Prior},
};

std::optional<Keysym> ranged_keysym(Key key) {
  auto k = static_cast<int>(key);
  if (key >= Key::A && key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
  if (key >= Key::Num0 && key <= Key::Num9) return XK_0 + (k - static_cast<int>(Key::Num0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - static_cast<int>(Key::F1));
  if (key >= Key::Keypad0 && key <= Key::Keypad9) return XK_KP_0 + (k - static_cast<int>(Key::Keypad0));
  return std::nullopt;
}

const std::unordered_map<Keysym, Key>& reverse_table() {
  static const auto table = [] {
    std::unordered_map<Keysym, Key> t;
    for (int i = 0; i < kKeyCount; ++i) {
      if (auto sym = ranged_keysym(static_cast<Key>(i))) t.emplace(*sym, static_cast<Key>(i));
    }
    for (int i = 0; i < 26; ++i) t.emplace(XK_A + i, static_cast<Key>(i));
    for (const auto& p : kPairs) t.emplace(p.keysym, p.key);
    return t;
  }();
  return table;
}

}  // namespace

std::optional<Keysym> keysym_for_key(Key key) {
  if (auto sym = ranged_keysym(key)) return sym;
  for (const auto& p : kPairs) {
    if (p.key == key) return p.keysym;
  }
  return std::nullopt;
}

std::optional<Key> key_for_keysym(Keysym keysym) {
  auto it = reverse_table().find(keysym);
  if (it == reverse_table().end()) return std::nullopt;
  return it->second;
}

std::uint32_t modifier_bit_for_keysym(Keysym keysym) {
  switch (keysym) {
    case XK_Control_L: return Modifiers::CTRL_LEFT;
    case XK_Control_R: return Modifiers::CTRL_RIGHT;
    case XK_Shift_L: return Modifiers::SHIFT_LEFT;
    case XK_Shift_R: return Modifiers::SHIFT_RIGHT;
    case XK_Alt_L: case XK_Meta_L: return Modifiers::OPT_LEFT;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return Modifiers::OPT_RIGHT;
    case XK_Super_L: return Modifiers::CMD_LEFT;
    case XK_Super_R: return Modifiers::CMD_RIGHT;
    default: return 0;
  }
}

unsigned x_modifier_mask(Modifiers m) {
  unsigned mask = 0;
  if (m.bits & Modifiers::CTRL) mask |= ControlMask;
  if (m.bits & Modifiers::SHIFT) mask |= ShiftMask;
  if (m.bits & Modifiers::OPT) mask |= Mod1Mask;
  if (m.bits & Modifiers::CMD) mask |= Mod4Mask;
  return mask;
}

std::optional<Key> key_for_button(int button) {
  switch (button) {
    case 1: return Key::MouseLeft;
    case 2: return Key::MouseMiddle;
    case 3: return Key::MouseRight;
    case 8: return Key::MouseX1;
    case 9: return Key::MouseX2;
    default: return std::nullopt;
  }
}

}  // namespace tilvo_keys
