#pragma once
// The package's keys as X keysyms, through the platform's one key table (a key is the
// character it types or a named key there). The keyboard hook reads keys through it and the
// global shortcuts grab through it.

#include <cstdint>
#include <optional>

#include "tilvo_keys/hotkey.h"

namespace tilvo_keys {

using Keysym = std::uint32_t;  // as the platform's key table

// The main keysym of a key; none for mouse buttons and keys X has no symbol for.
std::optional<Keysym> keysym_for_key(Key key);
// The key a keysym stands for (keypad keysyms of both NumLock states count); none when unmapped.
std::optional<Key> key_for_keysym(Keysym keysym);
// The modifier bit of a modifier keysym (left/right Ctrl, Shift, Alt, Super/Meta; AltGr is the
// right Alt); 0 for any other keysym.
std::uint32_t modifier_bit_for_keysym(Keysym keysym);
// Ctrl, Shift, Alt and Super of a modifier set as an X modifier mask (sides fold together;
// fn has no X modifier).
unsigned x_modifier_mask(Modifiers modifiers);
// The mouse button of an X button number (1 left, 2 middle, 3 right, 8 and 9 the side buttons).
std::optional<Key> key_for_button(int button);

}  // namespace tilvo_keys
