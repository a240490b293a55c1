/*
 * Translates between named keys, Windows virtual-key codes, Unicode characters and X keysyms, with
 * the keysym as the meeting point. The F keys and keypad digits are computed by offset; the other
 * named keys come from one row table, scanned in order for a key's keysym and turned into a hash
 * map for the way back. Virtual-key codes hold no keysyms of their own but go through the
 * character or named-key lookup. The tables are constant or built once on first use, and nothing
 * here asks an X server.
 */
#include "platform/x11/key_table.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <unordered_map>

namespace orvak::platform::x11 {
namespace {

// X keeps Unicode characters without a legacy keysym in this range.
constexpr Keysym kUnicodeKeysymBase = 0x01000000;
// Media keys live in the vendor range of the keysym space.
constexpr Keysym kAudioPlay = 0x1008FF14, kAudioStop = 0x1008FF15, kAudioPrev = 0x1008FF16,
                 kAudioNext = 0x1008FF17;

struct Row {
  NamedKey key;
  Keysym keysym;
};

// The first row of a key is its keysym; later rows only read back as it.
constexpr Row kRows[] = {
    {NamedKey::Control, XK_Control_L}, {NamedKey::Shift, XK_Shift_L}, {NamedKey::Alt, XK_Alt_L},
    {NamedKey::Alt, XK_Meta_L}, {NamedKey::Meta, XK_Super_L}, {NamedKey::ControlRight, XK_Control_R},
    {NamedKey::ShiftRight, XK_Shift_R}, {NamedKey::AltRight, XK_Alt_R}, {NamedKey::AltRight, XK_Meta_R},
    {NamedKey::AltRight, XK_ISO_Level3_Shift}, {NamedKey::MetaRight, XK_Super_R},
    {NamedKey::Return, XK_Return}, {NamedKey::Tab, XK_Tab}, {NamedKey::Tab, XK_ISO_Left_Tab},
    {NamedKey::Escape, XK_Escape}, {NamedKey::Space, XK_space}, {NamedKey::Backspace, XK_BackSpace},
    {NamedKey::Delete, XK_Delete}, {NamedKey::Insert, XK_Insert}, {NamedKey::Pause, XK_Pause},
    {NamedKey::Home, XK_Home}, {NamedKey::End, XK_End}, {NamedKey::PageUp, XK_Prior},
    {NamedKey::PageDown, XK_Next}, {NamedKey::Left, XK_Left}, {NamedKey::Right, XK_Right},
    {NamedKey::Up, XK_Up}, {NamedKey::Down, XK_Down}, {NamedKey::PrintScreen, XK_Print},
    {NamedKey::PrintScreen, XK_Sys_Req}, {NamedKey::CapsLock, XK_Caps_Lock},
    {NamedKey::ScrollLock, XK_Scroll_Lock}, {NamedKey::NumLock, XK_Num_Lock}, {NamedKey::Menu, XK_Menu},
    {NamedKey::Keypad0, XK_KP_Insert}, {NamedKey::Keypad1, XK_KP_End}, {NamedKey::Keypad2, XK_KP_Down},
    {NamedKey::Keypad3, XK_KP_Next}, {NamedKey::Keypad4, XK_KP_Left}, {NamedKey::Keypad6, XK_KP_Right},
    {NamedKey::Keypad7, XK_KP_Home}, {NamedKey::Keypad8, XK_KP_Up}, {NamedKey::Keypad9, XK_KP_Prior},
    {NamedKey::KeypadDecimal, XK_KP_Decimal}, {NamedKey::KeypadDecimal, XK_KP_Delete},
    {NamedKey::KeypadMultiply, XK_KP_Multiply}, {NamedKey::KeypadAdd, XK_KP_Add},
    {NamedKey::KeypadSubtract, XK_KP_Subtract}, {NamedKey::KeypadDivide, XK_KP_Divide},
    {NamedKey::KeypadEnter, XK_KP_Enter}, {NamedKey::KeypadEqual, XK_KP_Equal},
    {NamedKey::KeypadSeparator, XK_KP_Separator}, {NamedKey::Clear, XK_Clear}, {NamedKey::Clear, XK_KP_Begin},
    {NamedKey::MediaPlayPause, kAudioPlay}, {NamedKey::MediaStop, kAudioStop},
    {NamedKey::MediaPrevious, kAudioPrev}, {NamedKey::MediaNext, kAudioNext},
    {NamedKey::Eisu, XK_Eisu_toggle}, {NamedKey::Kana, XK_Hiragana_Katakana},
};

template <class E>
int index_of(E e) {
  return static_cast<int>(e);
}

// The keys whose keysyms follow each other as the keys do.
std::optional<Keysym> ranged_keysym(NamedKey key) {
  // Relies on NamedKey listing F1 to F24 without a gap, as X does its keysyms: F5 lies 4 after F1
  // and gives XK_F1 + 4, which is XK_F5. A key inserted between them would shift the later ones.
  if (key >= NamedKey::F1 && key <= NamedKey::F24) return XK_F1 + (index_of(key) - index_of(NamedKey::F1));
  // Gives the digit keysyms (Keypad7 is XK_KP_0 + 7), not the NumLock-off ones that the rows hold
  // for the same keys.
  if (key >= NamedKey::Keypad0 && key <= NamedKey::Keypad9)
    return XK_KP_0 + (index_of(key) - index_of(NamedKey::Keypad0));
  return std::nullopt;
}

const std::unordered_map<Keysym, NamedKey>& reverse_table() {
  static const auto table = [] {
    std::unordered_map<Keysym, NamedKey> t;
    // The dereference needs a value in each pass, so the bounds of both loops must match the
    // ranges in ranged_keysym.
    for (int i = index_of(NamedKey::F1); i <= index_of(NamedKey::F24); ++i)
      t.emplace(*ranged_keysym(static_cast<NamedKey>(i)), static_cast<NamedKey>(i));
    for (int i = index_of(NamedKey::Keypad0); i <= index_of(NamedKey::Keypad9); ++i)
      t.emplace(*ranged_keysym(static_cast<NamedKey>(i)), static_cast<NamedKey>(i));
    for (const auto& row : kRows) t.emplace(row.keysym, row.key);
    return t;
  }();
  return table;
}

// Virtual-key codes of the named keys (Windows' numbering, which the rest of the program uses).
const std::unordered_map<std::uint16_t, NamedKey>& virtual_keys() {
  // The side-neutral codes 0x10 to 0x12 and the left-hand codes 0xA0, 0xA2 and 0xA4 name the same
  // left-hand keys. Letters, digits and F keys are absent because keysym_for_virtual_key computes
  // them before it looks here.
  static const std::unordered_map<std::uint16_t, NamedKey> table = {
      {0x08, NamedKey::Backspace}, {0x09, NamedKey::Tab},       {0x0D, NamedKey::Return},
      {0x10, NamedKey::Shift},     {0x11, NamedKey::Control},   {0x12, NamedKey::Alt},
      {0x13, NamedKey::Pause},     {0x1B, NamedKey::Escape},    {0x20, NamedKey::Space},
      {0x21, NamedKey::PageUp},    {0x22, NamedKey::PageDown},  {0x23, NamedKey::End},
      {0x24, NamedKey::Home},      {0x25, NamedKey::Left},      {0x26, NamedKey::Up},
      {0x27, NamedKey::Right},     {0x28, NamedKey::Down},      {0x2C, NamedKey::PrintScreen},
      {0x2D, NamedKey::Insert},    {0x2E, NamedKey::Delete},    {0x5B, NamedKey::Meta},
      {0x5C, NamedKey::MetaRight}, {0xA0, NamedKey::Shift},     {0xA1, NamedKey::ShiftRight},
      {0xA2, NamedKey::Control},   {0xA3, NamedKey::ControlRight}, {0xA4, NamedKey::Alt},
      {0xA5, NamedKey::AltRight},
  };
  return table;
}

}  // namespace

Keysym keysym_for_named_key(NamedKey key) {
  // Must come before the row scan: Keypad0 also has a row, and the scan would answer XK_KP_Insert
  // instead of XK_KP_0.
  if (auto sym = ranged_keysym(key)) return *sym;
  for (const auto& row : kRows)
    if (row.key == key) return row.keysym;
  // Reached only by a key with neither a range nor a row, such as one newly added to the enum
  // alone.
  return XK_VoidSymbol;
}

// A keysym can be both a named key and a character: XK_space reads as Space here and as U+0020 in
// codepoint_for_keysym. Letters and digits of the main block give none.
std::optional<NamedKey> named_key_for_keysym(Keysym keysym) {
  auto it = reverse_table().find(keysym);
  if (it == reverse_table().end()) return std::nullopt;
  return it->second;
}

std::optional<Keysym> keysym_for_virtual_key(std::uint16_t vk) {
  // Letters map to the lower-case keysym, the one without Shift: 0x42 gives 'b', not 'B'.
  if (vk >= 0x41 && vk <= 0x5A) return keysym_for_codepoint(U'a' + (vk - 0x41));
  if (vk >= 0x30 && vk <= 0x39) return keysym_for_codepoint(U'0' + (vk - 0x30));
  // 0x74 is 4 past 0x70 and gives F5; the last code, 0x87, is 23 past it and gives F24.
  if (vk >= 0x70 && vk <= 0x87) return keysym_for_named_key(static_cast<NamedKey>(index_of(NamedKey::F1) + (vk - 0x70)));
  auto it = virtual_keys().find(vk);
  if (it == virtual_keys().end()) return std::nullopt;
  return keysym_for_named_key(it->second);
}

Keysym keysym_for_codepoint(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return keysym_for_named_key(NamedKey::Return);
  if (cp == U'\t') return keysym_for_named_key(NamedKey::Tab);
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<Keysym>(cp);
  // The euro sign U+20AC becomes 0x010020AC. The value is not checked, so other control characters
  // land in this range too.
  return kUnicodeKeysymBase + static_cast<Keysym>(cp);
}

std::optional<char32_t> codepoint_for_keysym(Keysym keysym) {
  if (keysym == XK_Return || keysym == XK_KP_Enter) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  // The strict lower bound leaves out U+0000, and the upper one stops at the last Unicode code
  // point.
  if (keysym > kUnicodeKeysymBase && keysym <= kUnicodeKeysymBase + 0x10FFFF)
    return static_cast<char32_t>(keysym - kUnicodeKeysymBase);
  return std::nullopt;
}

}  // namespace orvak::platform::x11
