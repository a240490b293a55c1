/*
 * Translates between the package's keys and what X knows: keysyms, places on the keyboard,
 * modifier states and button numbers. One mapping, platform_key, serves both directions: it is
 * read forwards to get a keysym, and two lookup tables are built by turning it round. When the
 * hook reads a keymap, the key found from a keysym goes on to key_at_position, which may replace
 * it by the key of its place. The modifier functions stand apart from those tables and work on
 * bits alone.
 */
#include "tilvo_keys/key_symbols.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "platform/x11/key_table.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/X.h>

namespace tilvo_keys {
namespace {

namespace x11 = orvak::platform::x11;
using x11::NamedKey;

// What the platform's key table calls a key of ours: the character it types, or its name.
using PlatformKey = std::variant<char32_t, NamedKey>;

struct KeyPair {
  Key key;
  PlatformKey platform;
};

// Letters, digits, F keys and keypad digits are computed in platform_key instead. A key in neither
// place, such as Dictation or a mouse button, has no keysym. Note the names: our Delete is the
// platform's Backspace, and our ForwardDelete is its Delete.
constexpr KeyPair kPairs[] = {
    {Key::PlayPause, NamedKey::MediaPlayPause}, {Key::Stop, NamedKey::MediaStop},
    {Key::PrevTrack, NamedKey::MediaPrevious}, {Key::NextTrack, NamedKey::MediaNext},
    {Key::Space, NamedKey::Space}, {Key::Return, NamedKey::Return}, {Key::Tab, NamedKey::Tab},
    {Key::Escape, NamedKey::Escape}, {Key::Delete, NamedKey::Backspace}, {Key::ForwardDelete, NamedKey::Delete},
    {Key::Insert, NamedKey::Insert}, {Key::Pause, NamedKey::Pause}, {Key::Home, NamedKey::Home},
    {Key::End, NamedKey::End}, {Key::PageUp, NamedKey::PageUp}, {Key::PageDown, NamedKey::PageDown},
    {Key::LeftArrow, NamedKey::Left}, {Key::RightArrow, NamedKey::Right}, {Key::UpArrow, NamedKey::Up},
    {Key::DownArrow, NamedKey::Down}, {Key::Minus, U'-'}, {Key::Equal, U'='}, {Key::LeftBracket, U'['},
    {Key::RightBracket, U']'}, {Key::Backslash, U'\\'}, {Key::Semicolon, U';'}, {Key::Quote, U'\''},
    {Key::Comma, U','}, {Key::Period, U'.'}, {Key::Slash, U'/'}, {Key::Grave, U'`'}, {Key::Section, U'\u00A7'},
    {Key::JisYen, U'\u00A5'}, {Key::JisUnderscore, U'_'}, {Key::JisEisu, NamedKey::Eisu},
    {Key::JisKana, NamedKey::Kana}, {Key::KeypadDecimal, NamedKey::KeypadDecimal},
    {Key::KeypadMultiply, NamedKey::KeypadMultiply}, {Key::KeypadPlus, NamedKey::KeypadAdd},
    {Key::KeypadClear, NamedKey::Clear}, {Key::KeypadDivide, NamedKey::KeypadDivide},
    {Key::KeypadEnter, NamedKey::KeypadEnter}, {Key::KeypadMinus, NamedKey::KeypadSubtract},
    {Key::KeypadEquals, NamedKey::KeypadEqual}, {Key::KeypadComma, NamedKey::KeypadSeparator},
    {Key::CapsLock, NamedKey::CapsLock}, {Key::ScrollLock, NamedKey::ScrollLock}, {Key::NumLock, NamedKey::NumLock},
    {Key::PrintScreen, NamedKey::PrintScreen}, {Key::ContextMenu, NamedKey::Menu},
};

int offset(Key key, Key first) { return static_cast<int>(key) - static_cast<int>(first); }

// The ranges rely on the order of the key list, and on F1 to F24 and Keypad0 to Keypad9 being
// consecutive in NamedKey too. F5 is 4 past F1 here, so it becomes NamedKey::F1 plus 4.
std::optional<PlatformKey> platform_key(Key key) {
  if (key >= Key::A && key <= Key::Z) return PlatformKey(static_cast<char32_t>(U'a' + offset(key, Key::A)));
  if (key >= Key::Num0 && key <= Key::Num9) return PlatformKey(static_cast<char32_t>(U'0' + offset(key, Key::Num0)));
  if (key >= Key::F1 && key <= Key::F24)
    return PlatformKey(static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + offset(key, Key::F1)));
  if (key >= Key::Keypad0 && key <= Key::Keypad9)
    return PlatformKey(static_cast<NamedKey>(static_cast<int>(NamedKey::Keypad0) + offset(key, Key::Keypad0)));
  for (const auto& p : kPairs)
    if (p.key == key) return p.platform;
  return std::nullopt;
}

// Built on the first call and kept. The loop covers kKeyCount values, so that constant must grow
// with the key list, or the last keys are left out.
const std::unordered_map<int, Key>& keys_by_name() {
  static const auto table = [] {
    std::unordered_map<int, Key> t;
    for (int i = 0; i < kKeyCount; ++i) {
      auto platform = platform_key(static_cast<Key>(i));
      if (platform && std::holds_alternative<NamedKey>(*platform))
        t.emplace(static_cast<int>(std::get<NamedKey>(*platform)), static_cast<Key>(i));
    }
    return t;
  }();
  return table;
}

const std::unordered_map<char32_t, Key>& keys_by_character() {
  static const auto table = [] {
    std::unordered_map<char32_t, Key> t;
    for (int i = 0; i < kKeyCount; ++i) {
      auto platform = platform_key(static_cast<Key>(i));
      if (platform && std::holds_alternative<char32_t>(*platform)) t.emplace(std::get<char32_t>(*platform), static_cast<Key>(i));
    }
    // platform_key gives letters in lower case only; without these entries a keysym for a capital
    // letter would find no key.
    for (int i = 0; i < 26; ++i) t.emplace(U'A' + i, static_cast<Key>(static_cast<int>(Key::A) + i));
    return t;
  }();
  return table;
}

struct Position {
  std::string_view name;
  Key key;
};

// The punctuation places of a PC keyboard; the backslash key is named either way.
constexpr Position kPunctuationPlaces[] = {
    {"AE11", Key::Minus},     {"AE12", Key::Equal},  {"AD11", Key::LeftBracket}, {"AD12", Key::RightBracket},
    {"AC10", Key::Semicolon}, {"AC11", Key::Quote},  {"TLDE", Key::Grave},       {"BKSL", Key::Backslash},
    {"AC12", Key::Backslash}, {"AB08", Key::Comma},  {"AB09", Key::Period},      {"AB10", Key::Slash},
    {"LSGT", Key::Section},
};

// Indexed by column minus one, and in step with the row names below.
constexpr std::string_view kLetterRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
constexpr std::string_view kLetterRowNames[] = {"AD", "AC", "AB"};

// Relies on the key list keeping Minus to JisUnderscore together; Section and JisYen fall inside
// the range, JisEisu and JisKana outside it.
bool is_punctuation(Key key) { return key >= Key::Minus && key <= Key::JisUnderscore; }

// Letters and digits by their place on a US keyboard: AE01 is 1, AD01 Q, AC01 A, AB01 Z.
std::optional<Key> letter_or_digit_at(std::string_view position) {
  // Names such as LSGT or TLDE have no digits at the end and stop here.
  if (position.size() != 4 || position[2] < '0' || position[2] > '9' || position[3] < '0' || position[3] > '9')
    return std::nullopt;
  const int column = (position[2] - '0') * 10 + (position[3] - '0');
  if (column < 1) return std::nullopt;
  const std::string_view row = position.substr(0, 2);
  if (row == "AE") {
    if (column > 10) return std::nullopt;
    // The digit row runs from 1 to 9 and then 0: AE09 gives Num9, and AE10 gives 10 % 10, which is
    // Num0.
    return static_cast<Key>(static_cast<int>(Key::Num0) + column % 10);
  }
  for (std::size_t r = 0; r < 3; ++r) {
    if (row != kLetterRowNames[r]) continue;
    if (column > static_cast<int>(kLetterRows[r].size())) return std::nullopt;
    // For AC02 this reads the second letter of the middle row, S, which is 18 past A.
    return static_cast<Key>(static_cast<int>(Key::A) + (kLetterRows[r][column - 1] - 'A'));
  }
  return std::nullopt;
}

}  // namespace

// The place wins only over punctuation or a missing symbol. On a German layout AB10 types a minus,
// yet it becomes Slash because that is its place.
std::optional<Key> key_at_position(std::string_view position, std::optional<Key> by_symbol) {
  if (!by_symbol || is_punctuation(*by_symbol)) {
    for (const auto& place : kPunctuationPlaces)
      if (place.name == position) return place.key;
  }
  // Letters, digits and keys like Space end here unchanged, and so does punctuation on a place the
  // table does not list.
  if (by_symbol) return by_symbol;
  return letter_or_digit_at(position);
}

std::optional<Keysym> keysym_for_key(Key key) {
  auto platform = platform_key(key);
  if (!platform) return std::nullopt;
  if (const auto* named = std::get_if<NamedKey>(&*platform)) return x11::keysym_for_named_key(*named);
  return x11::keysym_for_codepoint(std::get<char32_t>(*platform));
}

std::optional<Key> key_for_keysym(Keysym keysym) {
  // Names first: Return, Tab and Space also stand for characters.
  if (auto named = x11::named_key_for_keysym(keysym)) {
    auto it = keys_by_name().find(static_cast<int>(*named));
    // A named key that is none of ours, such as a modifier, ends here and is not tried as a
    // character.
    if (it == keys_by_name().end()) return std::nullopt;
    return it->second;
  }
  auto cp = x11::codepoint_for_keysym(keysym);
  if (!cp) return std::nullopt;
  auto it = keys_by_character().find(*cp);
  if (it == keys_by_character().end()) return std::nullopt;
  return it->second;
}

// Alt maps to the OPT bits and Meta to the CMD bits. Fn has no case, so its bit never comes from a
// keysym.
std::uint32_t modifier_bit_for_keysym(Keysym keysym) {
  auto named = x11::named_key_for_keysym(keysym);
  if (!named) return 0;
  switch (*named) {
    case NamedKey::Control: return Modifiers::CTRL_LEFT;
    case NamedKey::ControlRight: return Modifiers::CTRL_RIGHT;
    case NamedKey::Shift: return Modifiers::SHIFT_LEFT;
    case NamedKey::ShiftRight: return Modifiers::SHIFT_RIGHT;
    case NamedKey::Alt: return Modifiers::OPT_LEFT;
    case NamedKey::AltRight: return Modifiers::OPT_RIGHT;
    case NamedKey::Meta: return Modifiers::CMD_LEFT;
    case NamedKey::MetaRight: return Modifiers::CMD_RIGHT;
    default: return 0;
  }
}

// Takes Alt as Mod1 and Super as Mod4 by convention, without asking the server; x_modifier_states
// goes by the server's own map.
unsigned x_modifier_mask(Modifiers m) {
  unsigned mask = 0;
  if (m.bits & Modifiers::CTRL) mask |= ControlMask;
  if (m.bits & Modifiers::SHIFT) mask |= ShiftMask;
  if (m.bits & Modifiers::OPT) mask |= Mod1Mask;
  if (m.bits & Modifiers::CMD) mask |= Mod4Mask;
  return mask;
}

// Starts from the single state 0 and, for each modifier in the set, replaces every state by one
// copy per X modifier that can stand for it. For Ctrl+Alt with Control at 4, left Alt at 8 and
// right Alt at 128, the list goes from 0 to 4 and then to 12 and 132.
std::vector<unsigned> x_modifier_states(Modifiers m, const XModifierBits& bits) {
  if (m.bits & Modifiers::FN) return {};
  auto position = [](std::uint32_t bit) { return static_cast<std::size_t>(__builtin_ctz(bit)); };
  // An empty modifier set returns this one state, a press with nothing held; an empty list instead
  // means that no state can complete the set.
  std::vector<unsigned> states{0};
  for (auto [left, right] : {std::pair{Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
                             std::pair{Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
                             std::pair{Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
                             std::pair{Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT}}) {
    unsigned choices = 0;
    if (m.bits & left) choices |= bits[position(left)];
    if (m.bits & right) choices |= bits[position(right)];
    if (!(m.bits & (left | right))) continue;
    // The set asks for this modifier but no key here sets an X modifier for it, so the whole
    // combination is out of reach.
    if (choices == 0) return {};
    std::vector<unsigned> next;
    for (unsigned state : states)
      for (unsigned x = 1; x != 0 && x <= choices; x <<= 1)
        if (choices & x) next.push_back(state | x);
    states = std::move(next);
  }
  std::sort(states.begin(), states.end());
  // Two modifiers that share X modifiers can reach one state twice: if both offer 8 and 64, then
  // 72 comes from either order.
  states.erase(std::unique(states.begin(), states.end()), states.end());
  return states;
}

// X uses 4 to 7 for scrolling by convention, so those give no key. The listener finds a key's
// button by trying 1, 2, 3, 8 and 9 here, so a new case needs its number added there too.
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
