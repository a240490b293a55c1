#pragma once
// The keymap a virtual keyboard presses its keys on. A Wayland client cannot ask the compositor
// which key makes a character; it brings its own keymap instead: the modifiers and the common
// keys at fixed places, and further keysyms on the spare keycodes as texts need them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/key_table.h"

namespace orvak::platform::wayland {

using x11::Keysym;

// The real modifiers' bits in every keymap of ours (the core modifier order).
inline constexpr std::uint32_t kShiftMask = 1u << 0;
inline constexpr std::uint32_t kControlMask = 1u << 2;
inline constexpr std::uint32_t kAltMask = 1u << 3;
inline constexpr std::uint32_t kSuperMask = 1u << 6;

class Keymap {
public:
  // Keycodes run from 8 to 255 (XKB numbering; the protocol's key numbers are 8 lower).
  static constexpr std::uint32_t kFirstKeycode = 9;
  static constexpr std::uint32_t kLastKeycode = 255;

  Keymap();
  // The keycode of a keysym, none when this keymap does not carry it.
  std::optional<std::uint32_t> keycode(Keysym keysym) const;
  // The modifier bit a keycode sets while held, 0 for other keys.
  std::uint32_t modifier_mask(std::uint32_t keycode) const;
  // Adds the keysyms not yet carried, for as many as there are spare keycodes; false when
  // some did not fit (the caller then starts from a fresh keymap).
  bool add(const std::vector<Keysym>& keysyms);
  std::size_t free_keycodes() const;
  // The keymap in XKB's text form, for the compositor.
  std::string text() const;

private:
  std::vector<Keysym> keys_;  // by keycode - kFirstKeycode
};

}  // namespace orvak::platform::wayland
