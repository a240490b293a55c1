/*
 * Keeps an ordered list of keysyms in which the place decides the keycode: 9 plus the index. The
 * constructor lays down modifiers and common keys, add() appends others, and text() writes the
 * list out as an XKB keymap. Entries are not moved or removed, so a keycode stays valid as the
 * list grows, but the compositor knows a new one only after getting the text again.
 */
#include "platform/wayland/keymap.h"

#include <algorithm>
#include <cstdio>

namespace orvak::platform::wayland {
namespace {

using x11::NamedKey;

// `map` goes into the keymap text and `mask` is reported while the key is held, so the two must
// agree: Mod1 is bit 3, Mod4 bit 6.
struct Modifier {
  NamedKey key;
  const char* map;  // the XKB modifier it sets
  std::uint32_t mask;
};

// The modifiers come first, at the same keycodes in every keymap of ours.
constexpr Modifier kModifiers[] = {
    {NamedKey::Control, "Control", kControlMask},   {NamedKey::Shift, "Shift", kShiftMask},
    {NamedKey::Alt, "Mod1", kAltMask},              {NamedKey::Meta, "Mod4", kSuperMask},
    {NamedKey::ControlRight, "Control", kControlMask}, {NamedKey::ShiftRight, "Shift", kShiftMask},
    {NamedKey::AltRight, "Mod1", kAltMask},         {NamedKey::MetaRight, "Mod4", kSuperMask},
};

}  // namespace

Keymap::Keymap() {
  for (const auto& modifier : kModifiers) keys_.push_back(x11::keysym_for_named_key(modifier.key));
  // The keys of paste chords and submit keys, and printable ASCII: most texts need no other.
  for (NamedKey key : {NamedKey::Return, NamedKey::Tab, NamedKey::Insert, NamedKey::Escape, NamedKey::Backspace,
                       NamedKey::Delete, NamedKey::KeypadEnter, NamedKey::Space})
    keys_.push_back(x11::keysym_for_named_key(key));
  // Starts after the space, which is already in. With 8 modifiers, 8 named keys and these 94, 110
  // of 247 keycodes are taken and 137 are free.
  for (char32_t cp = 0x21; cp < 0x7F; ++cp) keys_.push_back(x11::keysym_for_codepoint(cp));
}

std::optional<std::uint32_t> Keymap::keycode(Keysym keysym) const {
  auto it = std::find(keys_.begin(), keys_.end(), keysym);
  if (it == keys_.end()) return std::nullopt;
  return kFirstKeycode + static_cast<std::uint32_t>(it - keys_.begin());
}

std::uint32_t Keymap::modifier_mask(std::uint32_t keycode) const {
  // A keycode below 9 wraps round to a huge index and gives 0.
  std::size_t index = keycode - kFirstKeycode;
  return index < std::size(kModifiers) ? kModifiers[index].mask : 0;
}

std::size_t Keymap::free_keycodes() const { return (kLastKeycode - kFirstKeycode + 1) - keys_.size(); }

bool Keymap::add(const std::vector<Keysym>& keysyms) {
  bool all = true;
  for (Keysym keysym : keysyms) {
    // Also catches repeats within the list, since earlier ones are already added.
    if (keycode(keysym)) continue;
    if (free_keycodes() == 0) {
      all = false;
      continue;
    }
    keys_.push_back(keysym);
  }
  return all;
}

std::string Keymap::text() const {
  std::string codes, symbols;
  char line[96];
  // Each key has a single symbol, so "a" and "A" are separate keys and neither needs Shift.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    unsigned code = kFirstKeycode + static_cast<unsigned>(i);
    std::snprintf(line, sizeof line, "    <K%u> = %u;\n", code, code);
    codes += line;
    // Keysyms by number ("0x..."): every keysym has one, not every keysym a name.
    std::snprintf(line, sizeof line, "    key <K%u> { [ 0x%x ] };\n", code, static_cast<unsigned>(keys_[i]));
    symbols += line;
  }
  // Relies on the modifiers being first: Control is <K9> and <K13>.
  for (std::size_t i = 0; i < std::size(kModifiers); ++i) {
    std::snprintf(line, sizeof line, "    modifier_map %s { <K%u> };\n", kModifiers[i].map,
                  kFirstKeycode + static_cast<unsigned>(i));
    symbols += line;
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"orvak\" {\n    minimum = 8;\n    maximum = 255;\n" + codes + "  };\n"
         "  xkb_types \"orvak\" { include \"complete\" };\n"
         "  xkb_compatibility \"orvak\" { include \"complete\" };\n"
         "  xkb_symbols \"orvak\" {\n" + symbols + "  };\n"
         "};\n";
}

}  // namespace orvak::platform::wayland
