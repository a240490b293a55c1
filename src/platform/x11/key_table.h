#pragma once
// Key names, virtual-key codes and characters turned into X keysyms (and back, for readers of
// key events). Shared by text delivery and the global shortcuts.

#include <cstdint>
#include <optional>

namespace orvak::platform::x11 {

using Keysym = std::uint32_t;

enum class NamedKey { Control, Shift, Alt, Meta, Return, Tab, Escape, Space, Backspace };

Keysym keysym_for_named_key(NamedKey key);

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
