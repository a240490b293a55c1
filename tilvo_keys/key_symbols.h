#pragma once
// The package's keys as X keysyms, through the platform's one key table (a key is the
// character it types or a named key there). The keyboard hook reads keys through it and the
// global shortcuts grab through it.

#include <cstdint>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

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

// The X modifier bits that each of our nine modifier bits sets on a server, by bit position
// (CMD_LEFT first, OPT_RIGHT last): read from the server's modifier map, since which X
// modifier a key sets is the keymap's choice (AltGr, for one, is usually Mod5, not Mod1).
using XModifierBits = std::array<unsigned, 9>;
// Every X modifier state in which a press completes `modifiers`: one per choice of X
// modifier for each modifier of the set (a side-less one takes the X modifiers of either
// side). Empty when some modifier of the set sets no X modifier here (fn never does).
std::vector<unsigned> x_modifier_states(Modifiers modifiers, const XModifierBits& bits);
// The key of a keyboard position, by its XKB key name ("AC10", "LSGT", ...), and the key the
// layout puts there (read from its symbols; none when it types nothing of ours, as ö or a dead
// key). Punctuation keys go by their place, whatever they type: on a German layout ö is the
// key right of L (`Semicolon`) and the key beside the left Shift is `Section`, so such keys
// can be bound on every layout and keep their binding across layouts. A letter or digit the
// layout puts on one of those places stays that letter (AZERTY's m), and keys whose symbols
// are none of ours (a Cyrillic layout's letters) take the letter or digit of their place.
std::optional<Key> key_at_position(std::string_view position, std::optional<Key> by_symbol);
// The mouse button of an X button number (1 left, 2 middle, 3 right, 8 and 9 the side buttons).
std::optional<Key> key_for_button(int button);

}  // namespace tilvo_keys
