/*
 * Checks how hotkeys are read from text, written back, mapped to X keysyms and modifier states,
 * and turned into press and release events. The tests hand values straight to the functions and
 * open no display themselves. Modifiers are a bit set with separate bits for left and right, and a
 * plain name such as "ctrl" sets both; parsing, printing, grabbing and matching all build on that.
 * The press tests feed key events one after another into a shared registry, so there the order of
 * the calls matters.
 */
#include "tilvo_keys/hotkey.h"

#include <gtest/gtest.h>

#include "tilvo_keys/hotkey_manager.h"
#include "tilvo_keys/key_symbols.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/keysym.h>

namespace tilvo_keys {
namespace {

using M = Modifiers;

struct ParseCase {
  const char* text;
  std::uint32_t modifiers;
  std::optional<Key> key;
};

TEST(ParseHotkey, AcceptedTexts) {
  // Several names are easy to confuse. "delete" and "backspace" both mean Key::Delete, while
  // forward delete is "del"; "back" is a mouse button. Empty parts between plus signs are skipped,
  // so "ctrl++space" is accepted. "ctrl+ctrl_left" merges into both sides, because the bits are
  // simply joined.
  const ParseCase cases[] = {
      {"ctrl+space", M::CTRL, Key::Space},
      {"CTRL+Space", M::CTRL, Key::Space},
      {"space+ctrl", M::CTRL, Key::Space},
      {"control+space", M::CTRL, Key::Space},
      {"ctrl_left+space", M::CTRL_LEFT, Key::Space},
      {"ctrl+ctrl_left", M::CTRL, std::nullopt},
      {"alt_left+shift_left", 0x00A, std::nullopt},
      {"altgr+q", M::OPT_RIGHT, Key::Q},
      {"win+d", M::CMD, Key::D},
      {"ctrl+ space", M::CTRL, Key::Space},
      {"del", 0, Key::ForwardDelete},
      {"delete", 0, Key::Delete},
      {"back", 0, Key::MouseX1},
      {"backspace", 0, Key::Delete},
      {"keypadplus", 0, Key::KeypadPlus},
      {"ctrl++space", M::CTRL, Key::Space},
      {"+ctrl+space+", M::CTRL, Key::Space},
      {"  ctrl+shift+space \n", M::CTRL | M::SHIFT, Key::Space},
      {"escape", 0, Key::Escape},
      {"esc", 0, Key::Escape},
      {"super+f9", M::CMD, Key::F9},
      {"ctrl+-", M::CTRL, Key::Minus},
      {"keypad.", 0, Key::KeypadDecimal},
      {"英数", 0, Key::JisEisu},
      {"fn+f1", M::FN, Key::F1},
      {"mousemiddle", 0, Key::MouseMiddle},
      {"1", 0, Key::Num1},
      {"num1", 0, Key::Num1},
      {"left", 0, Key::LeftArrow},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    // Leaves the whole test on failure, as the lines after it read through parsed.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
    EXPECT_EQ(parsed->modifiers.bits, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(ParseHotkey, RefusedTexts) {
  // Blanks around a part are forgiven for a key but not for a modifier: "ctrl+ space" parses,
  // while in "ctrl + space" the first part is no longer seen as a modifier and is reported as an
  // unknown key. A plus sign always separates, so "keypad+" leaves just "keypad"; the accepted
  // name is "keypadplus".
  const std::pair<const char*, const char*> cases[] = {
      {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"   ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"++", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"a+b", "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"a+ B", "Invalid hotkey format: Multiple keys specified: already have a key, found ' B'"},
      {"ctrl+foo", "Unknown key: foo"},
      {"ctrl + space", "Unknown key: ctrl"},
      {"keypad+", "Unknown key: keypad"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_hotkey(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, error) << text;
  }
}

TEST(HotkeyText, DisplayDebugAndBindingForms) {
  EXPECT_EQ(hotkey_text({M{M::CTRL}, Key::Space}), "Ctrl+Space");
  EXPECT_EQ(hotkey_text({M{M::CTRL_LEFT}, Key::A}), "CtrlLeft+A");
  // 0x01A is 0x008 (left Alt) + 0x002 (left Shift) + 0x010 (Fn). The output follows a fixed order
  // of names, not the order of the bits.
  EXPECT_EQ(hotkey_text({M{0x01A}, std::nullopt}), "OptLeft+ShiftLeft+Fn");
  EXPECT_EQ(hotkey_text({M{}, std::nullopt}), "(none)");
  EXPECT_EQ(hotkey_text({M{}, Key::F9}), "F9");
  EXPECT_EQ(modifiers_debug(M{M::CTRL}), "Modifiers(CTRL_LEFT | CTRL_RIGHT)");
  EXPECT_EQ(modifiers_debug(M{}), "Modifiers(0x0)");
  // 0x004 is left Ctrl; 0x200 belongs to no modifier and is printed as a number rather than
  // dropped.
  EXPECT_EQ(modifiers_debug(M{0x204}), "Modifiers(CTRL_LEFT | 0x200)");
  EXPECT_EQ(key_debug(std::optional<Key>()), "None");
  EXPECT_EQ(key_debug(std::optional<Key>(Key::Space)), "Some(Space)");
  EXPECT_EQ(hotkey_id_debug(0), "HotkeyId(0)");
  EXPECT_EQ(binding_text(M{M::CTRL}, Key::Space), "ctrl+space");
  EXPECT_EQ(binding_text(M{0x044}, Key::Num1), "ctrl_left+shift_right+1");
  // 0x121 is 0x100 (right Alt) + 0x020 and 0x001, the two sides of Super, which together lose
  // their side in the text.
  EXPECT_EQ(binding_text(M{0x121}, Key::LeftArrow), "alt_right+super+left");
  EXPECT_EQ(binding_text(M{M::FN}, std::nullopt), "");
  EXPECT_EQ(binding_text(M{0x00A}, std::nullopt), "alt_left+shift_left");
}

TEST(HotkeyText, EveryKeyRoundTripsThroughBothForms) {
  for (int i = 0; i < kKeyCount; ++i) {
    // One modifier with a side and one with both, so each key is tried with both ways of writing a
    // modifier. The cast needs the Key values to run from 0 to kKeyCount - 1 without gaps.
    const Hotkey h{M{M::CTRL_LEFT | M::SHIFT}, static_cast<Key>(i)};
    auto shown = parse_hotkey(hotkey_text(h));
    ASSERT_TRUE(shown) << hotkey_text(h);
    EXPECT_EQ(*shown, h) << hotkey_text(h);
    auto stored = parse_hotkey(binding_text(h.modifiers, h.key));
    ASSERT_TRUE(stored) << binding_text(h.modifiers, h.key);
    EXPECT_EQ(*stored, h);
  }
}

// The keys and the X keysyms of the one key table: every key a keyboard has comes back from
// its own keysym, and the keysyms X gives the same key in another state (NumLock, Shift) read
// as that key too.
TEST(KeySymbols, EveryKeyRoundTripsAndAliasesReadBack) {
  for (int i = 0; i < kKeyCount; ++i) {
    const Key key = static_cast<Key>(i);
    auto sym = keysym_for_key(key);
    // Mouse buttons and Dictation have no keysym. The range test relies on the mouse keys standing
    // together in the enum, from MouseLeft to MouseX2.
    if (key == Key::Dictation || (key >= Key::MouseLeft && key <= Key::MouseX2)) {
      EXPECT_FALSE(sym.has_value()) << key_text(key);
      continue;
    }
    ASSERT_TRUE(sym.has_value()) << key_text(key);
    EXPECT_EQ(key_for_keysym(*sym), key) << key_text(key);
  }
  const std::pair<Keysym, Key> cases[] = {
      {XK_space, Key::Space},         {XK_a, Key::A},
      {XK_A, Key::A},                 {XK_9, Key::Num9},
      {XK_F24, Key::F24},             {XK_BackSpace, Key::Delete},
      {XK_Delete, Key::ForwardDelete}, {XK_ISO_Left_Tab, Key::Tab},
      {XK_KP_End, Key::Keypad1},      {XK_KP_1, Key::Keypad1},
      {XK_KP_Delete, Key::KeypadDecimal}, {XK_KP_Begin, Key::KeypadClear},
      {XK_Sys_Req, Key::PrintScreen}, {XK_Prior, Key::PageUp},
      {XK_section, Key::Section},     {XK_yen, Key::JisYen},
      {XK_underscore, Key::JisUnderscore}, {XK_grave, Key::Grave},
      {0x1008FF14, Key::PlayPause},   {XK_Menu, Key::ContextMenu},
  };
  for (const auto& [sym, key] : cases) EXPECT_EQ(key_for_keysym(sym), key) << std::hex << sym;
  // Where several keysyms read as one key, these are the ones given back: XK_KP_1 and not
  // XK_KP_End, XK_Tab and not XK_ISO_Left_Tab.
  EXPECT_EQ(keysym_for_key(Key::Space), Keysym{XK_space});
  EXPECT_EQ(keysym_for_key(Key::Keypad1), Keysym{XK_KP_1});
  EXPECT_EQ(keysym_for_key(Key::Tab), Keysym{XK_Tab});
  EXPECT_FALSE(key_for_keysym(XK_Control_L).has_value());
  EXPECT_FALSE(key_for_keysym(0x1008FF11).has_value());  // volume down: no key of ours

  // Meta counts as Alt and the level-three shift as right Alt. A keysym that is no modifier gives
  // 0, not an absent value.
  const std::pair<Keysym, std::uint32_t> modifiers[] = {
      {XK_Control_L, M::CTRL_LEFT}, {XK_Control_R, M::CTRL_RIGHT}, {XK_Shift_L, M::SHIFT_LEFT},
      {XK_Shift_R, M::SHIFT_RIGHT}, {XK_Alt_L, M::OPT_LEFT},       {XK_Meta_L, M::OPT_LEFT},
      {XK_Alt_R, M::OPT_RIGHT},     {XK_ISO_Level3_Shift, M::OPT_RIGHT}, {XK_Super_L, M::CMD_LEFT},
      {XK_Super_R, M::CMD_RIGHT},   {XK_space, 0u},                {XK_a, 0u},
  };
  for (const auto& [sym, bit] : modifiers) EXPECT_EQ(modifier_bit_for_keysym(sym), bit) << std::hex << sym;
}

// The X modifier states a combination is grabbed in, from a server's modifier map: here left
// Alt and the right Alt key on Mod1 and AltGr (also our right Alt) on Mod5, as on a common
// keymap, so a right-Alt combination is taken in both and a left-Alt one in Mod1 only.
TEST(KeySymbols, XModifierStatesFollowTheServersModifierMap) {
  constexpr unsigned shift = 1u << 0, control = 1u << 2, mod1 = 1u << 3, mod4 = 1u << 6, mod5 = 1u << 7;
  // Entry i holds the X modifiers for the bit 1 << i of Modifiers. Entry 4, Fn, stays 0 because
  // nothing on this keymap gives it.
  XModifierBits bits{};
  bits[0] = bits[5] = mod4;         // Super, both sides
  bits[1] = bits[6] = shift;        // Shift
  bits[2] = bits[7] = control;      // Ctrl
  bits[3] = mod1;                   // left Alt
  bits[8] = mod1 | mod5;            // right Alt and AltGr
  struct Case {
    std::uint32_t modifiers;
    std::vector<unsigned> states;
  };
  // Each modifier that may come from either side multiplies the choices, and equal results are
  // merged. For Alt with left Super, both Alt keys give mod1 and the right one also mod5, so two
  // states remain, each joined with mod4. An empty list means that the combination cannot be
  // grabbed at all, unlike {0}, which is the one state with nothing held.
  const Case cases[] = {
      {0, {0}},
      {M::CTRL_RIGHT, {control}},
      {M::CTRL | M::SHIFT, {shift | control}},
      {M::OPT_RIGHT, {mod1, mod5}},
      {M::OPT_LEFT, {mod1}},
      {M::OPT | M::CMD_LEFT, {mod1 | mod4, mod4 | mod5}},
      {M::FN, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(x_modifier_states(Modifiers{c.modifiers}, bits), c.states) << std::hex << c.modifiers;
  XModifierBits no_altgr = bits;
  no_altgr[8] = 0;
  EXPECT_TRUE(x_modifier_states(Modifiers{M::OPT_RIGHT}, no_altgr).empty());  // no key gives it here
}

TEST(ModifierMatching, SidesAndAbsentModifiers) {
  struct Case {
    std::uint32_t registered, held;
    bool matches;
  };
  // A modifier registered with both sides is met by either one. One registered with a side needs
  // that side, but the other may be down as well. A held modifier of a kind not registered spoils
  // the match.
  const Case cases[] = {
      {M::CTRL, M::CTRL_LEFT, true},       {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL, M::CTRL, true},            {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M::CTRL_LEFT, M::CTRL, true},       {M::CTRL, M::CTRL_LEFT | M::SHIFT_LEFT, false},
      {0, 0, true},                        {M::FN, 0, false},
      {M::OPT_RIGHT, M::OPT_RIGHT, true},  {M::CTRL | M::OPT, M::OPT_RIGHT, false},
  };
  for (const auto& c : cases) EXPECT_EQ(M{c.registered}.matches(M{c.held}), c.matches) << c.registered << " " << c.held;
}

// The worker's press/release rule on a registry without a keyboard.
class PressRule : public ::testing::Test {
protected:
  // Fills the registry directly, so there is no check for duplicates and no key is grabbed.
  HotkeyId add(Hotkey h) {
    HotkeyId id = registry.next_id++;
    registry.hotkeys.emplace(id, h);
    return id;
  }
  // held is the modifier set after the event. A null key stands for a change of modifiers only.
  std::vector<HotkeyEvent> feed(std::uint32_t held, std::optional<Key> key, bool down) {
    return apply_key_event(registry, KeyEvent{M{held}, key, down, std::nullopt});
  }
  // Remembers between feed calls which hotkeys are pressed; each test gets a fresh one with its
  // fixture.
  HotkeyManager::Registry registry;
};

TEST_F(PressRule, AutoRepeatPressesOnceAndKeyUpReleases) {
  add({M{M::CTRL}, Key::Space});
  EXPECT_EQ(feed(M::CTRL_LEFT, Key::Space, true).size(), 1u);
  EXPECT_TRUE(feed(M::CTRL_LEFT, Key::Space, true).empty());
  // Another key going up does not end the hotkey; only its own key does, on the next line.
  EXPECT_TRUE(feed(M::CTRL_LEFT, Key::A, false).empty());
  auto up = feed(M::CTRL_LEFT, Key::Space, false);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].state, HotkeyState::Released);
}

TEST_F(PressRule, ModifierLetGoFirstReleasesAtOnce) {
  add({M{M::CTRL}, Key::Space});
  feed(M::CTRL_LEFT, Key::Space, true);
  // Ctrl is gone while Space is still down, which already ends the match. The later release of
  // Space must not report a second one.
  EXPECT_EQ(feed(0, std::nullopt, false).size(), 1u);
  EXPECT_TRUE(feed(0, Key::Space, false).empty());
}

TEST_F(PressRule, ModifierOnlyHotkey) {
  add({M{M::CTRL | M::SHIFT}, std::nullopt});
  EXPECT_TRUE(feed(M::CTRL_LEFT, std::nullopt, true).empty());
  EXPECT_EQ(feed(M::CTRL_LEFT | M::SHIFT_LEFT, std::nullopt, true).size(), 1u);
  // A key typed while the modifiers stay held neither ends the hotkey nor fires it again.
  EXPECT_TRUE(feed(M::CTRL_LEFT | M::SHIFT_LEFT, Key::A, true).empty());
  EXPECT_EQ(feed(M::CTRL_LEFT, std::nullopt, false).size(), 1u);
}

}  // namespace
}  // namespace tilvo_keys
