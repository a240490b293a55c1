#pragma once
// The one table between keys and X keysyms. A key that produces a character is named by that
// character; every other key by a NamedKey. Text delivery types and presses keys through it,
// the keyboard hook reads key events through it and both shortcut back ends grab through it.

#include <cstdint>
#include <optional>

namespace orvak::platform::x11 {

using Keysym = std::uint32_t;

// Keys without a character of their own. Control, Shift, Alt and Meta (the Super or Windows
// key) are the left-hand keys; the *Right ones the right-hand keys. The F keys and the keypad
// digits follow each other, so F1 + n is the F key n + 1.
enum class NamedKey : std::uint8_t {
  Control, Shift, Alt, Meta, ControlRight, ShiftRight, AltRight, MetaRight,
  Return, Tab, Escape, Space, Backspace, Delete, Insert, Pause, Home, End, PageUp, PageDown,
  Left, Right, Up, Down, PrintScreen, CapsLock, ScrollLock, NumLock, Menu,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadAdd, KeypadSubtract, KeypadDivide, KeypadEnter, KeypadEqual,
  KeypadSeparator, Clear, MediaPlayPause, MediaStop, MediaPrevious, MediaNext, Eisu, Kana,
};

Keysym keysym_for_named_key(NamedKey key);
// The named key a keysym stands for. Keysyms X gives the same key in another state read as
// that key: the keypad's NumLock-off keysyms as its digits, Meta as Alt, AltGr as the right
// Alt, Shift+Tab as Tab, SysRq as Print.
std::optional<NamedKey> named_key_for_keysym(Keysym keysym);

// Virtual-key codes as the rest of the program writes them (0x41..0x5A letters, 0x30..0x39
// digits, 0x2D Insert, 0x70.. F1..F24 and the usual editing keys); none when there is no
// matching X key.
std::optional<Keysym> keysym_for_virtual_key(std::uint16_t vk);

// The keysym that stands for one Unicode character: Latin-1 keysyms for U+0020..U+007E and
// U+00A0..U+00FF, the Unicode keysym range for everything else. Tab and line feed become the
// Tab and Return keys.
Keysym keysym_for_codepoint(char32_t cp);

// The character a keysym produces, when it produces one (Return gives a line feed).
std::optional<char32_t> codepoint_for_keysym(Keysym keysym);

}  // namespace orvak::platform::x11
