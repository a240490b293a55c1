/*
 * Converts hotkeys between text and a Hotkey, a set of modifier bits plus an optional key, and
 * decides whether held modifiers satisfy a registered set. Parsing splits at '+' and looks each
 * part up in lower case, first among modifiers and then among keys. Writing goes through shared
 * helpers and comes in three styles: display text, lower-case binding text and debug text. The key
 * lookup table is built from key_text, so a spelling changed there also changes what parsing
 * accepts and what bindings contain.
 */
#include "tilvo_keys/hotkey.h"

#include <array>
#include <fmt/format.h>
#include <string>
#include <unordered_map>

#include "utils/text.h"

namespace tilvo_keys {
namespace {

// Indexed by the numeric value of Key, so the order of TILVO_KEYS_LIST has to agree with the enum.
// The macro turns each list entry into its own name as a string.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
#define TILVO_KEY_NAME(name) #name,
    TILVO_KEYS_LIST(TILVO_KEY_NAME)
#undef TILVO_KEY_NAME
};

// One spelling and the bits it stands for; used for parsing and, with different names, for the
// debug output.
struct ModifierName {
  std::string_view name;
  std::uint32_t bits;
};

// Spellings must be lower case, because parsing lowers the token before the lookup. Names without
// a side use the combined constant, those with a side a single one; "altgr" counts as right Opt.
// Modifiers are looked up before keys, so a name added here hides a key of the same name.
constexpr ModifierName kModifierNames[] = {
    {"cmd", Modifiers::CMD}, {"command", Modifiers::CMD}, {"win", Modifiers::CMD},
    {"windows", Modifiers::CMD}, {"super", Modifiers::CMD}, {"meta", Modifiers::CMD},
    {"lcmd", Modifiers::CMD_LEFT}, {"cmdleft", Modifiers::CMD_LEFT}, {"cmd_left", Modifiers::CMD_LEFT},
    {"lcommand", Modifiers::CMD_LEFT}, {"commandleft", Modifiers::CMD_LEFT},
    {"command_left", Modifiers::CMD_LEFT}, {"winleft", Modifiers::CMD_LEFT},
    {"win_left", Modifiers::CMD_LEFT}, {"windowsleft", Modifiers::CMD_LEFT},
    {"windows_left", Modifiers::CMD_LEFT}, {"superleft", Modifiers::CMD_LEFT},
    {"super_left", Modifiers::CMD_LEFT}, {"metaleft", Modifiers::CMD_LEFT},
    {"meta_left", Modifiers::CMD_LEFT},
    {"rcmd", Modifiers::CMD_RIGHT}, {"cmdright", Modifiers::CMD_RIGHT},
    {"cmd_right", Modifiers::CMD_RIGHT}, {"rcommand", Modifiers::CMD_RIGHT},
    {"commandright", Modifiers::CMD_RIGHT}, {"command_right", Modifiers::CMD_RIGHT},
    {"winright", Modifiers::CMD_RIGHT}, {"win_right", Modifiers::CMD_RIGHT},
    {"windowsright", Modifiers::CMD_RIGHT}, {"windows_right", Modifiers::CMD_RIGHT},
    {"superright", Modifiers::CMD_RIGHT}, {"super_right", Modifiers::CMD_RIGHT},
    {"metaright", Modifiers::CMD_RIGHT}, {"meta_right", Modifiers::CMD_RIGHT},
    {"shift", Modifiers::SHIFT},
    {"lshift", Modifiers::SHIFT_LEFT}, {"shiftleft", Modifiers::SHIFT_LEFT},
    {"shift_left", Modifiers::SHIFT_LEFT},
    {"rshift", Modifiers::SHIFT_RIGHT}, {"shiftright", Modifiers::SHIFT_RIGHT},
    {"shift_right", Modifiers::SHIFT_RIGHT},
    {"ctrl", Modifiers::CTRL}, {"control", Modifiers::CTRL},
    {"lctrl", Modifiers::CTRL_LEFT}, {"ctrlleft", Modifiers::CTRL_LEFT},
    {"ctrl_left", Modifiers::CTRL_LEFT}, {"lcontrol", Modifiers::CTRL_LEFT},
    {"controlleft", Modifiers::CTRL_LEFT}, {"control_left", Modifiers::CTRL_LEFT},
    {"rctrl", Modifiers::CTRL_RIGHT}, {"ctrlright", Modifiers::CTRL_RIGHT},
    {"ctrl_right", Modifiers::CTRL_RIGHT}, {"rcontrol", Modifiers::CTRL_RIGHT},
    {"controlright", Modifiers::CTRL_RIGHT}, {"control_right", Modifiers::CTRL_RIGHT},
    {"alt", Modifiers::OPT}, {"opt", Modifiers::OPT}, {"option", Modifiers::OPT},
    {"lalt", Modifiers::OPT_LEFT}, {"lopt", Modifiers::OPT_LEFT}, {"altleft", Modifiers::OPT_LEFT},
    {"alt_left", Modifiers::OPT_LEFT}, {"optleft", Modifiers::OPT_LEFT},
    {"opt_left", Modifiers::OPT_LEFT}, {"loption", Modifiers::OPT_LEFT},
    {"optionleft", Modifiers::OPT_LEFT}, {"option_left", Modifiers::OPT_LEFT},
    {"ralt", Modifiers::OPT_RIGHT}, {"ropt", Modifiers::OPT_RIGHT}, {"altgr", Modifiers::OPT_RIGHT},
    {"altright", Modifiers::OPT_RIGHT}, {"alt_right", Modifiers::OPT_RIGHT},
    {"optright", Modifiers::OPT_RIGHT}, {"opt_right", Modifiers::OPT_RIGHT},
    {"roption", Modifiers::OPT_RIGHT}, {"optionright", Modifiers::OPT_RIGHT},
    {"option_right", Modifiers::OPT_RIGHT},
    {"fn", Modifiers::FN}, {"function", Modifiers::FN},
};

// A further spelling for a key, beside the one that key_text gives.
struct ExtraName {
  std::string_view name;
  Key key;
};

// Lower case for the same reason as the modifier names. Many entries spell out keys that key_text
// writes as a symbol or a shorter word, such as "minus" for "-" or "leftarrow" for "Left". A name
// containing '+' could not be matched, since parsing splits there.
constexpr ExtraName kExtraKeyNames[] = {
    {"num0", Key::Num0}, {"num1", Key::Num1}, {"num2", Key::Num2}, {"num3", Key::Num3},
    {"num4", Key::Num4}, {"num5", Key::Num5}, {"num6", Key::Num6}, {"num7", Key::Num7},
    {"num8", Key::Num8}, {"num9", Key::Num9}, {"enter", Key::Return}, {"esc", Key::Escape},
    {"backspace", Key::Delete}, {"del", Key::ForwardDelete}, {"ins", Key::Insert},
    {"break", Key::Pause}, {"leftarrow", Key::LeftArrow}, {"rightarrow", Key::RightArrow},
    {"uparrow", Key::UpArrow}, {"downarrow", Key::DownArrow}, {"minus", Key::Minus},
    {"equal", Key::Equal}, {"equals", Key::Equal}, {"leftbracket", Key::LeftBracket},
    {"rightbracket", Key::RightBracket}, {"backslash", Key::Backslash},
    {"semicolon", Key::Semicolon}, {"quote", Key::Quote}, {"comma", Key::Comma},
    {"period", Key::Period}, {"slash", Key::Slash}, {"grave", Key::Grave},
    {"backtick", Key::Grave}, {"section", Key::Section}, {"yen", Key::JisYen},
    {"jisyen", Key::JisYen}, {"英数", Key::JisEisu}, {"jiseisu", Key::JisEisu},
    {"かな", Key::JisKana}, {"jiskana", Key::JisKana}, {"keypad.", Key::KeypadDecimal},
    {"keypad*", Key::KeypadMultiply}, {"keypad/", Key::KeypadDivide},
    {"keypad-", Key::KeypadMinus}, {"keypad=", Key::KeypadEquals},
    {"keypad,", Key::KeypadComma}, {"caps", Key::CapsLock}, {"scroll", Key::ScrollLock},
    {"prtsc", Key::PrintScreen}, {"sysrq", Key::PrintScreen}, {"apps", Key::ContextMenu},
    {"menu", Key::ContextMenu}, {"application", Key::ContextMenu}, {"globe", Key::Dictation},
    {"voice", Key::Dictation}, {"lmb", Key::MouseLeft}, {"mouse1", Key::MouseLeft},
    {"leftclick", Key::MouseLeft}, {"rmb", Key::MouseRight}, {"mouse2", Key::MouseRight},
    {"rightclick", Key::MouseRight}, {"mmb", Key::MouseMiddle}, {"mouse3", Key::MouseMiddle},
    {"middleclick", Key::MouseMiddle}, {"back", Key::MouseX1}, {"mouse4", Key::MouseX1},
    {"xbutton1", Key::MouseX1}, {"forward", Key::MouseX2}, {"mouse5", Key::MouseX2},
    {"xbutton2", Key::MouseX2},
};

// Built once on first use; initialisation of a local static is thread-safe, and the returned
// reference stays valid while the program runs.
const std::unordered_map<std::string, std::uint32_t>& modifier_table() {
  static const auto table = [] {
    std::unordered_map<std::string, std::uint32_t> t;
    for (const auto& m : kModifierNames) t.emplace(m.name, m.bits);
    return t;
  }();
  return table;
}

const std::unordered_map<std::string, Key>& key_table() {
  static const auto table = [] {
    std::unordered_map<std::string, Key> t;
    // Key values must run from 0 to kKeyCount - 1 without gaps for this cast to be valid.
    for (int i = 0; i < kKeyCount; ++i) {
      auto key = static_cast<Key>(i);
      t.emplace(orvak::utils::ascii_lower(key_text(key)), key);
    }
    // emplace does not overwrite, so the spelling from key_text wins when an alias is the same.
    for (const auto& e : kExtraKeyNames) t.emplace(e.name, e.key);
    return t;
  }();
  return table;
}

HotkeyError error(HotkeyErrorKind kind, std::string text) { return HotkeyError{kind, std::move(text)}; }

// One modifier's part of a text form: both sides, only left, only right, or nothing.
std::string side_part(Modifiers m, std::uint32_t left, std::uint32_t right, std::string_view both,
                      std::string_view left_name, std::string_view right_name) {
  bool l = m.contains(left), r = m.contains(right);
  // Tested first, because with both sides held the single-side checks below would be true as well.
  if (l && r) return std::string(both);
  if (l) return std::string(left_name);
  if (r) return std::string(right_name);
  return {};
}

// Empty parts are skipped, so callers can pass a slot for each modifier: "Ctrl", "", "Shift" gives
// "Ctrl+Shift" without a doubled '+'.
std::string join_parts(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += '+';
    out += p;
  }
  return out;
}

// Compares one modifier. If none is registered, none may be held; if both sides are registered,
// either one is enough; if one side is registered, that side must be held, and holding the other
// as well does no harm.
bool side_matches(std::uint32_t registered, std::uint32_t held, std::uint32_t left, std::uint32_t right) {
  bool rl = registered & left, rr = registered & right;
  bool hl = held & left, hr = held & right;
  if (!rl && !rr) return !hl && !hr;
  if (rl && rr) return hl || hr;
  if (rl) return hl;
  return hr;
}

}  // namespace

// Extra modifiers prevent a match: registered Ctrl on both sides accepts left Ctrl alone, but not
// left Ctrl with Shift. Fn has no sides, so its bit must simply be equal.
bool Modifiers::matches(Modifiers held) const {
  return side_matches(bits, held.bits, CMD_LEFT, CMD_RIGHT) &&
         side_matches(bits, held.bits, SHIFT_LEFT, SHIFT_RIGHT) &&
         side_matches(bits, held.bits, CTRL_LEFT, CTRL_RIGHT) &&
         side_matches(bits, held.bits, OPT_LEFT, OPT_RIGHT) &&
         ((bits & FN) != 0) == ((held.bits & FN) != 0);
}

// Collects modifiers in any order and at most one key. "Ctrl+Shift+3" sets two modifiers and
// Key::Num3, while "ctrl+shift" is valid without a key. The first part that cannot be used ends
// the parse with an error.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text) {
  const std::string_view trimmed = orvak::utils::trim_unicode_whitespace(text);
  if (trimmed.empty())
    return orvak::fail(error(HotkeyErrorKind::Empty, "Hotkey cannot be empty (must have at least a key or modifiers)"));
  Hotkey hotkey;
  size_t start = 0;
  // The bound is <= so that an empty part after a trailing '+' is still visited: for "ctrl+" start
  // becomes 5, the size. After the last part start is size + 1 and the loop ends.
  while (start <= trimmed.size()) {
    size_t plus = trimmed.find('+', start);
    if (plus == std::string_view::npos) plus = trimmed.size();
    const std::string_view token = trimmed.substr(start, plus - start);
    start = plus + 1;
    // Empty parts are ignored, so "ctrl++a" reads like "ctrl+a".
    if (token.empty()) continue;
    // Modifier names are compared untrimmed: "ctrl + space" does not name Ctrl.
    auto mod = modifier_table().find(orvak::utils::ascii_lower(token));
    if (mod != modifier_table().end()) {
      // Repeating a modifier changes nothing, and naming left and right separately adds up to both
      // sides.
      hotkey.modifiers.bits |= mod->second;
      continue;
    }
    // Checked before the lookup, so any second non-modifier part is reported as a second key, even
    // if it is unknown or repeats the first.
    if (hotkey.key) {
      return orvak::fail(error(HotkeyErrorKind::InvalidFormat,
                               fmt::format("Invalid hotkey format: Multiple keys specified: already have a key, found '{}'", token)));
    }
    // Keys are trimmed, unlike modifiers, so "ctrl+ a" still finds the key.
    const std::string_view key_token = orvak::utils::trim_unicode_whitespace(token);
    auto key = key_table().find(orvak::utils::ascii_lower(key_token));
    if (key == key_table().end())
      return orvak::fail(error(HotkeyErrorKind::UnknownKey, fmt::format("Unknown key: {}", key_token)));
    hotkey.key = key->second;
  }
  // Reached with nothing set when the text held separators and no names, such as "+".
  if (hotkey.modifiers.empty() && !hotkey.key)
    return orvak::fail(error(HotkeyErrorKind::Empty, "Hotkey cannot be empty (must have at least a key or modifiers)"));
  return hotkey;
}

// Gives the short display spelling, for example "3" for Key::Num3 and "[" for Key::LeftBracket.
// Keys without a case below use their list name. No result may contain '+', or the text could not
// be parsed back.
std::string key_text(Key key) {
  const auto index = static_cast<int>(key);
  // Relies on Num0 to Num9 being consecutive: the distance from Num0 is added to the character
  // '0'.
  if (key >= Key::Num0 && key <= Key::Num9) return std::string(1, static_cast<char>('0' + index - static_cast<int>(Key::Num0)));
  switch (key) {
    case Key::LeftArrow: return "Left";
    case Key::RightArrow: return "Right";
    case Key::UpArrow: return "Up";
    case Key::DownArrow: return "Down";
    case Key::Minus: return "-";
    case Key::Equal: return "=";
    case Key::LeftBracket: return "[";
    case Key::RightBracket: return "]";
    case Key::Backslash: return "\\";
    case Key::Semicolon: return ";";
    case Key::Quote: return "'";
    case Key::Comma: return ",";
    case Key::Period: return ".";
    case Key::Slash: return "/";
    case Key::Grave: return "`";
    case Key::Section: return "§";
    case Key::JisYen: return "¥";
    case Key::JisEisu: return "Eisu";
    case Key::JisKana: return "Kana";
    default: return std::string(kKeyNames[index]);
  }
}

// The order is fixed as Ctrl, Opt, Shift, Cmd, Fn, whatever order was typed. In lower case these
// names all appear in kModifierNames, so parsing can read them.
std::string modifiers_text(Modifiers m) {
  return join_parts({side_part(m, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "Ctrl", "CtrlLeft", "CtrlRight"),
                     side_part(m, Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "Opt", "OptLeft", "OptRight"),
                     side_part(m, Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "Shift", "ShiftLeft", "ShiftRight"),
                     side_part(m, Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "Cmd", "CmdLeft", "CmdRight"),
                     m.contains(Modifiers::FN) ? std::string("Fn") : std::string()});
}

// Left Ctrl with Key::Num3 gives "CtrlLeft+3". An empty modifier text or a missing key drops out
// in join_parts, so neither leaves a stray '+'.
std::string hotkey_text(const Hotkey& hotkey) {
  if (hotkey.modifiers.empty() && !hotkey.key) return "(none)";
  return join_parts({modifiers_text(hotkey.modifiers), hotkey.key ? key_text(*hotkey.key) : std::string()});
}

// Uses the list name directly, so symbols and digits are not shortened as they are in key_text.
std::string key_debug(Key key) { return std::string(kKeyNames[static_cast<int>(key)]); }

std::string key_debug(std::optional<Key> key) {
  return key ? "Some(" + key_debug(*key) + ")" : std::string("None");
}

// Lists the set flags joined by " | ", for example "Modifiers(CMD_LEFT | SHIFT_LEFT)".
std::string modifiers_debug(Modifiers m) {
  // The table order is the output order. Single sides come before the combined constants, so a
  // combined name is left for bits the sides have not covered.
  static constexpr ModifierName kNamed[] = {
      {"CMD_LEFT", Modifiers::CMD_LEFT}, {"SHIFT_LEFT", Modifiers::SHIFT_LEFT},
      {"CTRL_LEFT", Modifiers::CTRL_LEFT}, {"OPT_LEFT", Modifiers::OPT_LEFT}, {"FN", Modifiers::FN},
      {"CMD_RIGHT", Modifiers::CMD_RIGHT}, {"SHIFT_RIGHT", Modifiers::SHIFT_RIGHT},
      {"CTRL_RIGHT", Modifiers::CTRL_RIGHT}, {"OPT_RIGHT", Modifiers::OPT_RIGHT},
      {"CMD", Modifiers::CMD}, {"SHIFT", Modifiers::SHIFT}, {"CTRL", Modifiers::CTRL}, {"OPT", Modifiers::OPT}};
  if (m.empty()) return "Modifiers(0x0)";
  std::string flags;
  std::uint32_t printed = 0;
  for (const auto& n : kNamed) {
    // The second condition skips a name that would add no new bit, which avoids printing a
    // modifier twice.
    if (m.contains(n.bits) && (n.bits & ~printed) != 0) {
      if (!flags.empty()) flags += " | ";
      flags += n.name;
      printed |= n.bits;
    }
  }
  // Bits that no name covered are shown in hexadecimal, so unknown flags remain visible.
  if (std::uint32_t rest = m.bits & ~printed) {
    if (!flags.empty()) flags += " | ";
    flags += fmt::format("0x{:x}", rest);
  }
  return "Modifiers(" + flags + ")";
}

std::string hotkey_debug(const Hotkey& hotkey) {
  return "Hotkey { modifiers: " + modifiers_debug(hotkey.modifiers) + ", key: " + key_debug(hotkey.key) + " }";
}

std::string hotkey_id_debug(HotkeyId id) { return fmt::format("HotkeyId({})", id); }

// Writes lower-case names with "alt" and "super" where the display text has "Opt" and "Cmd": left
// Ctrl, both Opt sides and Key::Num3 give "ctrl_left+alt+3". Fn adds no part here. With neither
// modifiers nor a key the result is empty, not "(none)".
std::string binding_text(Modifiers m, std::optional<Key> key) {
  if (m.empty() && !key) return {};
  std::string out = join_parts({side_part(m, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "ctrl", "ctrl_left", "ctrl_right"),
                                side_part(m, Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "alt", "alt_left", "alt_right"),
                                side_part(m, Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "shift", "shift_left", "shift_right"),
                                side_part(m, Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "super", "super_left", "super_right")});
  if (key) {
    // The separator is added just when a modifier was written, so a key alone does not start with
    // '+'.
    if (!out.empty()) out += '+';
    out += orvak::utils::ascii_lower(key_text(*key));
  }
  return out;
}

}  // namespace tilvo_keys
