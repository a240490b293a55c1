// The hook and the hotkey manager on the X server of the tests, driven by XTest key events.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/private_x_server.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"
#include "tests/support/x11_text_window.h"
#include "tests/support/xtest_keys.h"
#include "tilvo_keys/hotkey_manager.h"
#include "platform/x11/key_grabs.h"
#include "tilvo_keys/listener.h"

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace tilvo_keys {
namespace {

using M = Modifiers;
using orvak::platform::x11::grab_key_variants;
using orvak::platform::x11::ungrab_key_variants;
// Held this long, a key repeats some forty times at the interval below.
constexpr auto kHold = std::chrono::seconds(2);
constexpr unsigned kRepeatDelayMs = 200, kRepeatIntervalMs = 40;

std::vector<KeyEvent> drain(KeyboardListener& listener, size_t count) {
  std::vector<KeyEvent> out;
  orvak::test::wait_until([&] {
    while (auto e = listener.try_recv()) out.push_back(*e);
    return out.size() >= count;
  });
  return out;
}

TEST(KeyboardListener, ReportsKeysWithSidedModifiers) {
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  auto listener = KeyboardListener::create(nullptr);
  ASSERT_TRUE(listener) << listener.error();
  keys.press(XK_Control_L);
  keys.press(XK_Shift_L);
  keys.tap(XK_a);
  keys.release(XK_Shift_L);
  keys.release(XK_Control_L);
  auto events = drain(**listener, 6);
  // A key another program left down swallows its next press (the server has it down already).
  ASSERT_EQ(events.size(), 6u) << orvak::test::x11_focus_report();
  EXPECT_EQ(events[0].modifiers.bits, M::CTRL_LEFT);
  EXPECT_EQ(events[0].changed_modifier->bits, M::CTRL_LEFT);
  EXPECT_TRUE(events[0].is_key_down);
  EXPECT_EQ(events[2].key, Key::A);
  EXPECT_EQ(events[2].modifiers.bits, M::CTRL_LEFT | M::SHIFT_LEFT);
  EXPECT_FALSE(events[3].is_key_down);
  EXPECT_EQ(events[5].modifiers.bits, 0u);
  EXPECT_FALSE(events[5].key.has_value());
}

TEST(KeyboardListener, PlainClicksAreNotReportedModifiedOnesAre) {
  orvak::test::XTestKeys keys;
  auto listener = KeyboardListener::create(nullptr);
  ASSERT_TRUE(listener);
  keys.button(1, true);
  keys.button(1, false);
  keys.press(XK_Control_L);
  keys.button(2, true);
  keys.button(2, false);
  keys.release(XK_Control_L);
  auto events = drain(**listener, 4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].key, Key::MouseMiddle);
  EXPECT_EQ(events[1].modifiers.bits, M::CTRL_LEFT);
}

TEST(KeyboardListener, KeysPressedWhileAGrabbedKeyIsDownAreReportedOnce) {
  orvak::test::XTestKeys keys;
  auto blocking = std::make_shared<BlockingHotkeys>();
  blocking->set.push_back(*parse_hotkey("f9"));
  blocking->generation = 1;
  auto listener = KeyboardListener::create(blocking);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_F9); }));
  keys.press(XK_F9);  // our grab now holds the keyboard until F9 goes up
  keys.tap(XK_a);
  keys.press(XK_Shift_L);
  keys.release(XK_F9);
  keys.release(XK_Shift_L);
  auto events = drain(**listener, 6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].key, Key::F9);
  EXPECT_TRUE(events[0].is_key_down);
  EXPECT_EQ(events[1].key, Key::A);
  EXPECT_TRUE(events[1].is_key_down);
  EXPECT_EQ(events[2].key, Key::A);
  EXPECT_FALSE(events[2].is_key_down);
  EXPECT_EQ(events[3].changed_modifier->bits, M::SHIFT_LEFT);
  EXPECT_EQ(events[4].key, Key::F9);
  EXPECT_FALSE(events[4].is_key_down);
  EXPECT_EQ(events[4].modifiers.bits, M::SHIFT_LEFT);
  EXPECT_EQ(events[5].modifiers.bits, 0u);
  EXPECT_FALSE(listener.value()->try_recv().has_value());
}

// One key's symbol on the display changed for the lifetime of the object, then put back.
struct RemappedKey {
  Display* d;
  KeyCode code;
  KeySym original;
  RemappedKey(Display* display, KeySym from, KeySym to)
      : d(display), code(XKeysymToKeycode(display, from)), original(from) {
    set(to);
  }
  ~RemappedKey() { set(original); }
  void set(KeySym sym) {
    XChangeKeyboardMapping(d, code, 1, &sym, 1);
    XSync(d, False);
  }
};

// A modifier transition that leaves the held set as it was (here the release of a Shift that
// is not held) is not reported.
TEST(KeyboardListener, AModifierTransitionThatChangesNothingIsNotReported) {
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  auto listener = KeyboardListener::create(nullptr);
  ASSERT_TRUE(listener) << listener.error();
  keys.release(XK_Shift_L);
  keys.tap(XK_a);
  auto events = drain(**listener, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].key, Key::A) << "a modifier event was sent for a release that changed nothing";
  EXPECT_EQ(events[0].modifiers.bits, 0u);
  EXPECT_EQ(events[1].key, Key::A);
  EXPECT_FALSE(listener.value()->try_recv().has_value());
}

// A release is checked against the server's key map as a press is: a Ctrl let go unseen (its key
// changed symbol while down) is reported let go before the next key event, and the keys released
// after it carry no Ctrl.
TEST(KeyboardListener, KeysReleasedAfterAnUnseenModifierReleaseCarryTheHeldSetOfTheServer) {
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  auto listener = KeyboardListener::create(nullptr);
  ASSERT_TRUE(listener) << listener.error();
  std::vector<KeyEvent> events;
  const auto take_until = [&](Key key, bool down) {
    return orvak::test::wait_until([&] {
      while (auto e = listener.value()->try_recv()) events.push_back(*e);
      return !events.empty() && events.back().key == key && events.back().is_key_down == down;
    });
  };
  // The hook reads a key's symbol when it handles the event: each symbol change waits for the
  // events before it to be handled.
  keys.press(XK_Control_L);
  keys.press(XK_a);
  ASSERT_TRUE(take_until(Key::A, true));
  {
    RemappedKey remapped(keys.display(), XK_Control_L, XK_F20);
    keys.release(XK_F20);
    ASSERT_TRUE(take_until(Key::F20, false));
  }
  keys.release(XK_a);
  ASSERT_TRUE(take_until(Key::A, false));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].key, Key::A);
  EXPECT_EQ(events[1].modifiers.bits, M::CTRL_LEFT);
  EXPECT_FALSE(events[2].key.has_value());
  ASSERT_TRUE(events[2].changed_modifier.has_value());
  EXPECT_EQ(events[2].changed_modifier->bits, M::CTRL_LEFT);
  EXPECT_FALSE(events[2].is_key_down);
  EXPECT_EQ(events[3].key, Key::F20);
  EXPECT_EQ(events[3].modifiers.bits, 0u);
  EXPECT_EQ(events[4].key, Key::A);
  EXPECT_EQ(events[4].modifiers.bits, 0u);
}

// Punctuation keys are read by their place on the keyboard, whatever the layout types there; a
// letter the layout puts on such a place stays that letter, and letters the key names do not
// cover take the letter of their place. A grab takes the key the hook reports.
TEST(KeyboardListener, PunctuationKeysGoByTheirPlaceOnEveryLayout) {
  struct Case {
    KeySym typed;
    Key key;
  };
  struct Layout {
    const char* name;
    std::vector<Case> cases;
  };
  const std::vector<Layout> layouts = {
      {"de",
       {{XK_odiaeresis, Key::Semicolon}, {XK_adiaeresis, Key::Quote}, {XK_udiaeresis, Key::LeftBracket},
        {XK_plus, Key::RightBracket}, {XK_numbersign, Key::Backslash}, {XK_ssharp, Key::Minus},
        {XK_dead_acute, Key::Equal}, {XK_dead_circumflex, Key::Grave}, {XK_less, Key::Section},
        {XK_comma, Key::Comma}, {XK_period, Key::Period}, {XK_minus, Key::Slash}, {XK_z, Key::Z}, {XK_y, Key::Y}}},
      {"fr", {{XK_m, Key::M}, {XK_ugrave, Key::Quote}, {XK_semicolon, Key::Comma}, {XK_comma, Key::Comma}}},
      {"ru", {{XK_Cyrillic_ef, Key::A}, {XK_Cyrillic_zhe, Key::Semicolon}, {XK_Cyrillic_ya, Key::Z}}},
      {"us", {{XK_less, Key::Section}, {XK_semicolon, Key::Semicolon}, {XK_grave, Key::Grave}}},
  };
  orvak::test::TempDir dir;
  orvak::test::PrivateXServer server(dir.path());
  ASSERT_TRUE(server.start());
  orvak::test::ScopedEnv display({{"DISPLAY", server.name()}});
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    orvak::test::ChildProcess setxkbmap("/usr/bin/setxkbmap", {"-display", server.name(), layout.name}, {}, dir.path());
    ASSERT_EQ(setxkbmap.wait(), 0) << setxkbmap.err();
    orvak::test::XTestKeys keys;
    ASSERT_TRUE(keys.ok());
    auto blocking = std::make_shared<BlockingHotkeys>();
    blocking->set.push_back(*parse_hotkey("ctrl+section"));
    blocking->generation = 1;
    auto listener = KeyboardListener::create(blocking);
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_less, ControlMask); }));
    if (std::string_view(layout.name) == "de") {
      EXPECT_FALSE(keys.grabbed_elsewhere(XK_section, ControlMask));  // Shift+3 types § there
    }
    for (const auto& c : layout.cases) keys.tap(static_cast<std::uint32_t>(c.typed));
    auto events = drain(**listener, 2 * layout.cases.size());
    ASSERT_EQ(events.size(), 2 * layout.cases.size());
    for (std::size_t i = 0; i < layout.cases.size(); ++i) {
      EXPECT_EQ(events[2 * i].key, layout.cases[i].key) << "key " << i << " of the table";
      EXPECT_TRUE(events[2 * i].is_key_down);
      EXPECT_EQ(events[2 * i + 1].key, layout.cases[i].key);
    }
  }
}

// A grabbed combination held under the server's auto-repeat: its repeats reach the hook as
// presses only (the manager makes one press of them), never as a release and a press.
TEST(KeyboardListener, AHeldGrabbedKeyRepeatsAsPressesAndIsReleasedOnce) {
  orvak::test::XTestKeys keys;
  orvak::test::ServerAutoRepeat repeat(kRepeatDelayMs, kRepeatIntervalMs);
  ASSERT_TRUE(repeat.ok());
  auto blocking = std::make_shared<BlockingHotkeys>();
  blocking->set.push_back(*parse_hotkey("ctrl+space"));
  blocking->generation = 1;
  auto listener = KeyboardListener::create(blocking);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }));
  keys.hold({XK_Control_L, XK_space}, kHold);
  std::vector<KeyEvent> events;
  ASSERT_TRUE(orvak::test::wait_until([&] {
    while (auto e = listener.value()->try_recv()) events.push_back(*e);
    return !events.empty() && !events.back().is_key_down && !events.back().key;  // Ctrl went up
  }));
  int downs = 0, ups = 0;
  for (const auto& e : events) {
    if (e.key != Key::Space) continue;
    (e.is_key_down ? downs : ups) += 1;
  }
  EXPECT_GE(downs, 10);  // the server did repeat the key
  EXPECT_EQ(ups, 1);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].key, Key::Space);  // the one release is the real one
  EXPECT_FALSE(events[events.size() - 2].is_key_down);
}

// Where the server cannot send repeats as presses only, a release is half of a repeat when the
// press queued right behind it has the same key and time.
TEST(KeyRepeat, AReleaseIsARepeatWhenThePressOfTheSameTimeFollows) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent press{};
  press.type = KeyPress;
  press.xkey.display = display;
  press.xkey.keycode = 65;
  press.xkey.time = 1000;
  XPutBackEvent(display, &press);
  EXPECT_TRUE(orvak::platform::x11::is_repeat_release(display, 65, 1000));
  EXPECT_FALSE(orvak::platform::x11::is_repeat_release(display, 66, 1000));  // another key
  EXPECT_FALSE(orvak::platform::x11::is_repeat_release(display, 65, 999));   // a later press
  XEvent taken;
  XNextEvent(display, &taken);
  EXPECT_FALSE(orvak::platform::x11::is_repeat_release(display, 65, 1000));  // nothing follows
  XCloseDisplay(display);
}

class Manager : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(keys.ok());
    auto created = HotkeyManager::create();
    ASSERT_TRUE(created) << created.error();
    manager = std::move(created).value();
  }
  std::vector<HotkeyEvent> events(size_t count) {
    std::vector<HotkeyEvent> out;
    orvak::test::wait_until([&] {
      while (auto e = manager->try_next_event()) out.push_back(*e);
      return out.size() >= count;
    });
    return out;
  }
  orvak::test::XTestKeys keys;
  std::unique_ptr<HotkeyManager> manager;
};

TEST_F(Manager, RegistryIdsAndErrors) {
  auto first = manager->register_hotkey(*parse_hotkey("ctrl+space"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 0u);
  auto again = manager->register_hotkey(*parse_hotkey("control+space"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  EXPECT_TRUE(manager->register_hotkey(*parse_hotkey("ctrl_left+space")));  // sides differ
  ASSERT_TRUE(manager->unregister_hotkey(0));
  auto twice = manager->unregister_hotkey(0);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "Hotkey with id HotkeyId(0) not found");
  EXPECT_EQ(*manager->register_hotkey(*parse_hotkey("ctrl+space")), 2u);
}

TEST_F(Manager, HeldKeyWithRepeatsPressesOnceAndReleasesOnce) {
  auto id = *manager->register_hotkey(*parse_hotkey("ctrl+f5"));
  keys.press(XK_Control_L);
  keys.press(XK_F5);
  keys.press(XK_F5);  // the server's auto-repeat: the key goes down again without going up
  keys.press(XK_F5);
  keys.release(XK_F5);
  keys.release(XK_Control_L);
  auto got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[0].state, HotkeyState::Pressed);
  EXPECT_EQ(got[1].state, HotkeyState::Released);
  keys.tap(XK_F5);  // no Ctrl: no match
  keys.press(XK_Control_L);
  keys.tap(XK_F6);
  keys.release(XK_Control_L);
  // Events come in order: once the next Ctrl+F5 is in, nothing came from the keys before it.
  keys.press(XK_Control_L);
  keys.tap(XK_F5);
  keys.release(XK_Control_L);
  auto rest = events(2);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].id, id);
  EXPECT_EQ(rest[0].state, HotkeyState::Pressed);
}

TEST_F(Manager, HeldUnderServerAutoRepeatPressesOnceAndReleasesOnce) {
  orvak::test::ServerAutoRepeat repeat(kRepeatDelayMs, kRepeatIntervalMs);
  ASSERT_TRUE(repeat.ok());
  auto id = *manager->register_hotkey(*parse_hotkey("ctrl+space"));
  auto probe = *manager->register_hotkey(*parse_hotkey("f12"));
  keys.hold({XK_Control_L, XK_space}, kHold);
  // Events come in order: once the probe's release is in, so is everything of the hold.
  keys.tap(XK_F12);
  std::vector<HotkeyEvent> got;
  ASSERT_TRUE(orvak::test::wait_until([&] {
    while (auto e = manager->try_next_event()) got.push_back(*e);
    return !got.empty() && got.back().id == probe && got.back().state == HotkeyState::Released;
  }));
  std::vector<HotkeyState> held;
  for (const auto& e : got)
    if (e.id == id) held.push_back(e.state);
  EXPECT_EQ(held, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST_F(Manager, PlainKeyPressesAndReleasesOnEveryTap) {
  auto id = *manager->register_hotkey(*parse_hotkey("f9"));
  ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_F9); }));
  keys.tap(XK_F9);
  keys.tap(XK_F9);
  auto got = events(4);
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, id);
    EXPECT_EQ(got[i].state, i % 2 == 0 ? HotkeyState::Pressed : HotkeyState::Released) << i;
  }
}

TEST_F(Manager, ModifierOnlyHotkeyFiresOnTheCompletingModifier) {
  auto id = *manager->register_hotkey(*parse_hotkey("ctrl+shift"));
  keys.press(XK_Control_L);
  keys.press(XK_Shift_R);
  keys.release(XK_Shift_R);
  keys.release(XK_Control_L);
  auto got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[1].state, HotkeyState::Released);
}

TEST_F(Manager, KeyGrabbedByAnotherClientStillFires) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const int code = XKeysymToKeycode(other, XK_F7);
  XGrabKey(other, code, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto id = *manager->register_hotkey(*parse_hotkey("ctrl+f7"));
  keys.press(XK_Control_L);
  keys.tap(XK_F7);
  keys.release(XK_Control_L);
  auto got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, id);
  XCloseDisplay(other);
}

// A changed hotkey is answered only once the X server has the change: right after an
// unregister another client can grab the key, right after a register the hook holds it, and
// once the manager is gone every key is free again. Repeated, since a late release of the
// grab only loses a race now and then.
TEST_F(Manager, ChangedHotkeysAreOnTheServerWhenTheCallReturns) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const int f9 = XKeysymToKeycode(other, XK_F9);
  const int f8 = XKeysymToKeycode(other, XK_F8);
  orvak::test::LogCapture logs;
  for (int round = 0; round < 25; ++round) {
    auto id = manager->register_hotkey(*parse_hotkey("f9"));
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_TRUE(keys.grabbed_elsewhere(XK_F9)) << "round " << round;
    ASSERT_TRUE(manager->unregister_hotkey(*id));
    ASSERT_EQ(grab_key_variants(other, f9, 0), 0) << "round " << round;
    ungrab_key_variants(other, f9, 0);
    XSync(other, False);
  }
  ASSERT_TRUE(manager->register_hotkey(*parse_hotkey("ctrl+f8")));
  EXPECT_TRUE(keys.grabbed_elsewhere(XK_F8, ControlMask));
  manager.reset();
  EXPECT_EQ(grab_key_variants(other, f8, ControlMask), 0);
  EXPECT_FALSE(logs.contains("has not applied"));
  XCloseDisplay(other);
}

// What reaches the focused window and what the manager fires, for a binding and the keys (or
// a mouse button) a user presses: a press that completes the binding is swallowed, one that X
// cannot tell from it (the other side of a modifier, another key on the same X modifier) goes
// on untouched and fires nothing.
class Swallowing : public Manager {
protected:
  struct Case {
    const char* binding;
    std::vector<std::uint32_t> held;  // keysyms pressed first, in order
    std::uint32_t key = 0;            // then this key is tapped, or
    int button = 0;                   // this mouse button clicked (with the pointer on the window)
    bool fires;                       // the manager reports the binding pressed
    bool reaches;                     // the window gets the key's or button's press
    std::uint32_t typed_after = 0;    // a key tapped with the held keys still down: it must reach
  };

  // Presses, then taps two probes: F12 (bound) and Z (unbound). Events come in order, so once the
  // manager has F12's release and the window Z's, everything before them has been decided.
  void run(const Case& c) {
    SCOPED_TRACE(c.binding);
    auto id = *manager->register_hotkey(*parse_hotkey(c.binding));
    auto probe = *manager->register_hotkey(*parse_hotkey("f12"));
    window.clear_record();
    for (auto sym : c.held) keys.press(sym);
    if (c.key) {
      keys.tap(c.key);
    } else {
      keys.button(c.button, true);
      keys.button(c.button, false);
    }
    if (c.typed_after) keys.tap(c.typed_after);
    for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) keys.release(*it);
    keys.tap(XK_F12);
    keys.tap(XK_z);
    std::vector<HotkeyEvent> got;
    ASSERT_TRUE(orvak::test::wait_until([&] {
      while (auto e = manager->try_next_event()) got.push_back(*e);
      return !got.empty() && got.back().id == probe && got.back().state == HotkeyState::Released;
    })) << got.size() << " hotkey events; " << window.report();
    ASSERT_TRUE(orvak::test::wait_until([&] { return seen(XK_z, 0, false); })) << window.report();
    const bool fired = std::any_of(got.begin(), got.end(), [&](const HotkeyEvent& e) {
      return e.id == id && e.state == HotkeyState::Pressed;
    });
    EXPECT_EQ(fired, c.fires);
    EXPECT_EQ(c.key ? seen(c.key, 0, true) : seen(0, c.button, true), c.reaches);
    if (c.typed_after) {
      EXPECT_TRUE(seen(c.typed_after, 0, true));
    }
    ASSERT_TRUE(manager->unregister_hotkey(id));
    ASSERT_TRUE(manager->unregister_hotkey(probe));
  }

  bool seen(std::uint32_t keysym, unsigned button, bool press) const {
    for (const auto& e : window.key_events()) {
      if (e.press != press) continue;
      if (button ? e.button == button : (e.button == 0 && (e.keysym == keysym || XkbKeycodeToKeysym(
                                                                                       keys.display(), XKeysymToKeycode(keys.display(), keysym), 0, 0) == e.keysym)))
        return true;
    }
    return false;
  }

  void SetUp() override {
    Manager::SetUp();
    window.activate();
    keys.pointer_to(60, 50);
  }

  orvak::test::X11TextWindow window;
};

TEST_F(Swallowing, SidesAndXModifiersDecideWhatIsTaken) {
  const Case cases[] = {
      {"ctrl_right+space", {XK_Control_R}, XK_space, 0, true, false},
      {"ctrl_right+space", {XK_Control_L}, XK_space, 0, false, true},
      {"ctrl+space", {XK_Control_L}, XK_space, 0, true, false},
      // AltGr is the level-three shift, on its own X modifier; left Alt is another key.
      {"altgr+q", {XK_ISO_Level3_Shift}, XK_q, 0, true, false},
      {"altgr+q", {XK_Alt_L}, XK_q, 0, false, true},
      {"alt_left+q", {XK_Alt_L}, XK_q, 0, true, false},
      // Modifiers alone: the completing modifier is taken, the keys typed with it are not.
      {"ctrl+shift", {XK_Control_L}, XK_Shift_L, 0, true, false, XK_t},
      {"ctrl_right+shift", {XK_Control_L}, XK_Shift_L, 0, false, true},
      // Mouse buttons.
      {"ctrl+mmb", {XK_Control_L}, 0, 2, true, false},
      {"ctrl_right+mmb", {XK_Control_L}, 0, 2, false, true},
      {"mouse5", {}, 0, 9, true, false},
      {"shift+lmb", {XK_Shift_L}, 0, 1, true, false},
  };
  for (const auto& c : cases) {
    run(c);
    if (HasFatalFailure()) return;
  }
}

// A modifier held before the hook started counts as held; one whose release the hook never saw
// (here its key was given another symbol while it was down, as a layout switch does) is let go
// at the next key, which then completes no binding of that modifier.
TEST_F(Manager, HeldModifiersFollowTheServersKeyMap) {
  keys.press(XK_Control_L);
  manager.reset();
  auto created = HotkeyManager::create();
  ASSERT_TRUE(created) << created.error();
  manager = std::move(created).value();
  auto id = *manager->register_hotkey(*parse_hotkey("ctrl+space"));
  keys.tap(XK_space);
  auto got = events(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[0].state, HotkeyState::Pressed);

  Display* d = keys.display();
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  struct Remapped {
    Display* d;
    KeyCode code;
    Remapped(Display* display, KeyCode key, KeySym sym) : d(display), code(key) { set(sym); }
    ~Remapped() { set(XK_Control_L); }
    void set(KeySym sym) {
      XChangeKeyboardMapping(d, code, 1, &sym, 1);
      XSync(d, False);
    }
  } remapped(d, ctrl, XK_F20);
  keys.release(XK_F20);  // the same key, now with another symbol
  keys.tap(XK_space);
  auto probe = *manager->register_hotkey(*parse_hotkey("f11"));
  keys.tap(XK_F11);
  std::vector<HotkeyEvent> rest;
  ASSERT_TRUE(orvak::test::wait_until([&] {
    while (auto e = manager->try_next_event()) rest.push_back(*e);
    return !rest.empty() && rest.back().id == probe && rest.back().state == HotkeyState::Released;
  }));
  for (const auto& e : rest) EXPECT_NE(e.id, id) << "Ctrl+Space fired without Ctrl";
}

// Without a hook that applies the changes (none listening, or the caller is that hook's own
// thread) nothing is waited for.
TEST(BlockingHotkeysWait, AnswersAtOnceWithoutAListeningHook) {
  BlockingHotkeys blocking;
  blocking.generation = 3;
  EXPECT_TRUE(wait_until_applied(blocking, 3, std::chrono::milliseconds(0)));
  blocking.listening = true;
  EXPECT_FALSE(wait_until_applied(blocking, 3, std::chrono::milliseconds(0)));
  blocking.listener_thread = std::this_thread::get_id();
  EXPECT_TRUE(wait_until_applied(blocking, 3, std::chrono::milliseconds(0)));
  blocking.listener_thread = {};
  blocking.applied_generation = 3;
  EXPECT_TRUE(wait_until_applied(blocking, 3, std::chrono::milliseconds(0)));
}

// The hook keeps running when its X server goes away, and takes its grabs again once a
// server answers on the display.
TEST(KeyboardHook, ReconnectsAfterLosingTheXServer) {
  orvak::test::TempDir dir;
  orvak::test::PrivateXServer server(dir.path());
  ASSERT_TRUE(server.start());
  const char* shared = std::getenv("DISPLAY");
  const std::string restore = shared ? shared : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  auto created = HotkeyManager::create();
  ASSERT_TRUE(created) << created.error();
  auto manager = std::move(created).value();
  auto id = *manager->register_hotkey(*parse_hotkey("f9"));
  {
    orvak::test::XTestKeys keys;
    ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_F9); }));
  }
  server.stop();
  {
    // With its connection gone the hook holds nothing, so a change is not waited for.
    orvak::test::LogCapture logs;
    ASSERT_TRUE(manager->register_hotkey(*parse_hotkey("f10")));
    EXPECT_FALSE(logs.contains("has not applied"));
  }
  ASSERT_TRUE(server.start());
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  ASSERT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_F9); }));
  EXPECT_TRUE(orvak::test::wait_until([&] { return keys.grabbed_elsewhere(XK_F10); }));
  keys.tap(XK_F9);
  std::vector<HotkeyEvent> got;
  orvak::test::wait_until([&] {
    while (auto e = manager->try_next_event()) got.push_back(*e);
    return got.size() >= 2;
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[1].state, HotkeyState::Released);
  manager.reset();
  setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace
}  // namespace tilvo_keys
