#pragma once
// Key combinations of the keyboard-hook package: modifier bits with left and right sides, at
// most one key, their text forms and the parser of a binding's key text. Pure values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tilvo_keys {

// Left and right keys have bits of their own; the side-less names are the union of both.
struct Modifiers {
  std::uint32_t bits = 0;

  static constexpr std::uint32_t CMD_LEFT = 0x001;
  static constexpr std::uint32_t SHIFT_LEFT = 0x002;
  static constexpr std::uint32_t CTRL_LEFT = 0x004;
  static constexpr std::uint32_t OPT_LEFT = 0x008;
  static constexpr std::uint32_t FN = 0x010;
  static constexpr std::uint32_t CMD_RIGHT = 0x020;
  static constexpr std::uint32_t SHIFT_RIGHT = 0x040;
  static constexpr std::uint32_t CTRL_RIGHT = 0x080;
  static constexpr std::uint32_t OPT_RIGHT = 0x100;
  static constexpr std::uint32_t CMD = CMD_LEFT | CMD_RIGHT;
  static constexpr std::uint32_t SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
  static constexpr std::uint32_t CTRL = CTRL_LEFT | CTRL_RIGHT;
  static constexpr std::uint32_t OPT = OPT_LEFT | OPT_RIGHT;

  bool empty() const { return bits == 0; }
  bool contains(std::uint32_t b) const { return (bits & b) == b; }
  bool operator==(const Modifiers&) const = default;

  // Whether the held modifiers satisfy these registered ones: a side-less modifier takes
  // either side, a one-sided one needs that side, an absent one must not be held; Fn alike.
  bool matches(Modifiers held) const;
};

#define TILVO_KEYS_LIST(X)                                                                    \
  X(A) X(B) X(C) X(D) X(E) X(F) X(G) X(H) X(I) X(J) X(K) X(L) X(M) X(N) X(O) X(P) X(Q) X(R)  \
  X(S) X(T) X(U) X(V) X(W) X(X) X(Y) X(Z) X(Num0) X(Num1) X(Num2) X(Num3) X(Num4) X(Num5)    \
  X(Num6) X(Num7) X(Num8) X(Num9) X(PlayPause) X(Stop) X(PrevTrack) X(NextTrack) X(F1) X(F2) \
  X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) \
  X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24) X(Space) X(Return) X(Tab)          \
  X(Escape) X(Delete) X(ForwardDelete) X(Insert) X(Pause) X(Home) X(End) X(PageUp)           \
  X(PageDown) X(LeftArrow) X(RightArrow) X(UpArrow) X(DownArrow) X(Minus) X(Equal)           \
  X(LeftBracket) X(RightBracket) X(Backslash) X(Semicolon) X(Quote) X(Comma) X(Period)       \
  X(Slash) X(Grave) X(Section) X(JisYen) X(JisUnderscore) X(JisEisu) X(JisKana) X(Keypad0)   \
  X(Keypad1) X(Keypad2) X(Keypad3) X(Keypad4) X(Keypad5) X(Keypad6) X(Keypad7) X(Keypad8)   \
  X(Keypad9) X(KeypadDecimal) X(KeypadMultiply) X(KeypadPlus) X(KeypadClear) X(KeypadDivide) \
  X(KeypadEnter) X(KeypadMinus) X(KeypadEquals) X(KeypadComma) X(CapsLock) X(ScrollLock)     \
  X(NumLock) X(PrintScreen) X(ContextMenu) X(Dictation) X(MouseLeft) X(MouseRight)           \
  X(MouseMiddle) X(MouseX1) X(MouseX2)

enum class Key : std::uint8_t {
#define TILVO_KEY_ENUM(name) name,
  TILVO_KEYS_LIST(TILVO_KEY_ENUM)
#undef TILVO_KEY_ENUM
};
inline constexpr int kKeyCount = 126;

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;
  bool operator==(const Hotkey&) const = default;
};

using HotkeyId = std::uint32_t;

enum class HotkeyErrorKind { Empty, InvalidFormat, UnknownKey, AlreadyRegistered, NotFound, Poisoned };

struct HotkeyError {
  HotkeyErrorKind kind;
  std::string text;  // the whole readable text, as callers show and log it
};

template <class T>
using HotkeyResult = orvak::Result<T, HotkeyError>;

HotkeyResult<Hotkey> parse_hotkey(std::string_view text);

// Display forms ("Ctrl+Shift+Space", "CtrlLeft+A", "(none)").
std::string key_text(Key key);
std::string modifiers_text(Modifiers modifiers);
std::string hotkey_text(const Hotkey& hotkey);
// Debug forms for logs ("Space", "Some(Space)", "Modifiers(CTRL_LEFT | CTRL_RIGHT)",
// "Hotkey { modifiers: ..., key: ... }", "HotkeyId(0)").
std::string key_debug(Key key);
std::string key_debug(std::optional<Key> key);
std::string modifiers_debug(Modifiers modifiers);
std::string hotkey_debug(const Hotkey& hotkey);
std::string hotkey_id_debug(HotkeyId id);
// The lower-case form a binding stores ("ctrl_left+space", "super+f9").
std::string binding_text(Modifiers modifiers, std::optional<Key> key);

}  // namespace tilvo_keys
