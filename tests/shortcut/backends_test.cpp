// Both shortcut back ends on the X server of the tests, driven by real XTest key events.
#include "shortcut/global_shortcut_impl.h"
#include "tests/shortcut/fixture.h"
#include "tests/support/private_env.h"
#include "tests/support/private_x_server.h"
#include "tests/support/thread_start_fault.h"
#include "tests/support/xtest_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvak::shortcut::test {
namespace {

class TilvoKeysBackend : public ShortcutFixture {
protected:
  void SetUp() override {
    ShortcutFixture::SetUp();
    ASSERT_TRUE(keys.ok());
  }
  // Waits for exactly `count` coordinator inputs in total.
  std::vector<transcription_coordinator::CoordinatorInput> inputs(size_t count) {
    orvak::test::wait_until([&] { return coordinator.snapshot().size() >= count; });
    return coordinator.snapshot();
  }
  void chord(std::initializer_list<KeySym> mods, KeySym key) {
    for (auto m : mods) keys.press(static_cast<std::uint32_t>(m));
    keys.tap(static_cast<std::uint32_t>(key));
    for (auto m : mods) keys.release(static_cast<std::uint32_t>(m));
  }
  // Holds Ctrl+Space for two seconds under the server's auto-repeat, then lets go.
  void hold_ctrl_space() {
    orvak::test::ServerAutoRepeat repeat(200, 40);
    ASSERT_TRUE(repeat.ok());
    keys.hold({XK_Control_L, XK_space}, std::chrono::seconds(2));
  }
  // Every input up to a tap of the probe binding's F12, which is the last one: events come
  // in order, so all that came before it is in.
  std::vector<transcription_coordinator::CoordinatorInput> inputs_before_probe() {
    keys.tap(XK_F12);
    orvak::test::wait_until([&] {
      auto got = coordinator.snapshot();
      return !got.empty() && got.back().binding_id == "transcribe_with_post_process" && !got.back().pressed;
    });
    auto got = coordinator.snapshot();
    std::erase_if(got, [](const auto& in) { return in.binding_id != "transcribe"; });
    return got;
  }
  orvak::test::XTestKeys keys;
};

TEST_F(TilvoKeysBackend, AHeldShortcutPressesOnceAndReleasesOnce) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  auto state = app.try_state<tilvo_keys::TilvoKeysState>();
  ASSERT_TRUE(tilvo_keys::register_binding(*state, {"transcribe_with_post_process", "", "", "", "f12"}));
  hold_ctrl_space();
  auto got = inputs_before_probe();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].pressed);
  EXPECT_FALSE(got[1].pressed);
}

TEST_F(TilvoKeysBackend, StartUpBindingsFireInEveryActivationMode) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  size_t expected = 0;
  for (auto mode : {settings::ShortcutActivation::toggle, settings::ShortcutActivation::push_to_talk,
                    settings::ShortcutActivation::hold_or_toggle}) {
    change([&](settings::AppSettings& s) { s.shortcut_activation = mode; });
    keys.press(XK_Control_L);
    keys.press(XK_space);
    keys.press(XK_space);  // held: the key repeats
    keys.press(XK_space);
    keys.release(XK_space);
    keys.release(XK_Control_L);
    expected += 2;
    auto got = inputs(expected);
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(got[expected - 2].binding_id, "transcribe");
    EXPECT_EQ(got[expected - 2].shortcut, "ctrl+space");
    EXPECT_TRUE(got[expected - 2].pressed);
    EXPECT_FALSE(got[expected - 1].pressed);
    EXPECT_EQ(got[expected - 1].activation, mode);
  }
  // Post-processing is off: its binding was not registered at start-up.
  chord({XK_Control_L, XK_Shift_L}, XK_space);
  chord({XK_Control_L}, XK_space);
  auto got = inputs(expected + 2);
  EXPECT_EQ(got[expected].binding_id, "transcribe");
}

TEST_F(TilvoKeysBackend, RegistrationRepliesAndModifierOnlyBinding) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  auto state = app.try_state<tilvo_keys::TilvoKeysState>();
  auto taken = tilvo_keys::register_binding(*state, {"other", "", "", "", "ctrl+space"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Failed to register hotkey: Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  auto bad = tilvo_keys::register_binding(*state, {"other", "", "", "", "ctrl+foo"});
  EXPECT_EQ(bad.error(), "Failed to parse hotkey 'ctrl+foo': Unknown key: foo");
  EXPECT_TRUE(tilvo_keys::unregister_binding(app, {"never", "", "", "", ""}));
  ASSERT_TRUE(tilvo_keys::register_binding(*state, {"transcribe_with_post_process", "", "", "", "ctrl_left+shift"}));
  keys.press(XK_Control_L);
  keys.press(XK_Shift_R);
  keys.release(XK_Shift_R);
  keys.release(XK_Control_L);
  auto got = inputs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].binding_id, "transcribe_with_post_process");
  EXPECT_EQ(got[0].shortcut, "ctrl_left+shift");
}

TEST_F(TilvoKeysBackend, KeyGrabbedByAnotherClientStillFires) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  chord({XK_Control_L}, XK_space);
  EXPECT_EQ(inputs(2).size(), 2u);
  XCloseDisplay(other);
}

TEST_F(TilvoKeysBackend, ChangeBindingMovesTheGrabAndRestoresOnFailure) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  auto changed = change_binding(app, "transcribe", "ctrl+f2");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->to_json(),
            R"({"success":true,"binding":{"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.","default_binding":"ctrl+space","current_binding":"ctrl+f2"},"error":null})");
  EXPECT_EQ(settings::get_settings(app).bindings.at("transcribe").current_binding, "ctrl+f2");
  auto invalid = change_binding(app, "transcribe", "ctrl+foo");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid shortcut for TilvoKeys: Unknown key: foo");
  auto state = app.try_state<tilvo_keys::TilvoKeysState>();
  ASSERT_TRUE(tilvo_keys::register_binding(*state, {"test", "", "", "", "f4"}));
  auto taken = change_binding(app, "transcribe", "f4");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->success);
  EXPECT_EQ(*taken->error, "Failed to register shortcut: Failed to register hotkey: Hotkey already registered: F4 (id: HotkeyId(3))");
  // The old key still works after both failures; the first key does not.
  chord({XK_Control_L}, XK_space);
  chord({XK_Control_L}, XK_F2);
  auto got = inputs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].shortcut, "ctrl+f2");
  auto reset = reset_binding(app, "transcribe");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->binding->current_binding, "ctrl+space");
}

TEST_F(TilvoKeysBackend, CancelShortcutFollowsTheLastRequest) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  request_cancel_shortcut(app, true);
  ASSERT_TRUE(orvak::test::wait_until([] { return cancel_shortcut_registered(); }));
  recording->recording = true;
  keys.tap(XK_Escape);
  ASSERT_TRUE(orvak::test::wait_until([&] { return cancels.load() == 1; }));
  request_cancel_shortcut(app, true);
  request_cancel_shortcut(app, false);
  ASSERT_TRUE(orvak::test::wait_until([] { return !cancel_shortcut_registered(); }));
  // Give every spawned sync a chance to finish before the application goes away.
  request_cancel_shortcut(app, false);
  sync_cancel_shortcut(app);
  EXPECT_FALSE(cancel_shortcut_registered());
}

// A recording whose listener cannot reach the display is refused with the listener's reason,
// and the shortcuts it suspended work again.
TEST_F(TilvoKeysBackend, ARecordingWithoutAListenerIsRefusedAndGivesTheShortcutsBack) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  {
    orvak::test::ScopedEnv no_display(orvak::test::EnvOverrides{{"DISPLAY", ":9999"}});
    auto start = tilvo_keys::start_tilvo_keys_recording(app, "transcribe");
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().rfind("Failed to create keyboard listener: ", 0), 0u) << start.error();
  }
  chord({XK_Control_L}, XK_space);
  EXPECT_EQ(inputs(2).size(), 2u);
}

// The recording's own thread cannot start (the listener's hook thread, started first, could):
// the start fails with the reason, the shortcuts work again and a later start succeeds.
TEST_F(TilvoKeysBackend, ARecordingWhoseThreadCannotStartGivesTheShortcutsBack) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  {
    orvak::test::RefusedThreadStarts refused(1);
    auto started = tilvo_keys::start_tilvo_keys_recording(app, "transcribe");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to start the keyboard recording: Resource temporarily unavailable");
    EXPECT_EQ(refused.refused(), 1);
  }
  EXPECT_FALSE(app.try_state<tilvo_keys::TilvoKeysState>()->is_recording.load());
  chord({XK_Control_L}, XK_space);
  EXPECT_EQ(inputs(2).size(), 2u);
  ASSERT_TRUE(tilvo_keys::start_tilvo_keys_recording(app, "transcribe"));
  ASSERT_TRUE(tilvo_keys::stop_tilvo_keys_recording(app));
}

TEST_F(TilvoKeysBackend, RecordingModeReportsKeysAndRestoresBindings) {
  ASSERT_TRUE(tilvo_keys::init_shortcuts(app));
  ASSERT_TRUE(tilvo_keys::start_tilvo_keys_recording(app, "transcribe"));
  keys.press(XK_Control_L);
  keys.press(XK_Shift_L);
  keys.tap(XK_a);
  keys.release(XK_Shift_L);
  keys.release(XK_Control_L);
  chord({XK_Control_L}, XK_space);  // suspended: reaches no binding
  ASSERT_TRUE(orvak::test::wait_until([&] { return app.events_named("tilvo-keys-event").size() >= 10; }));
  auto events = app.events_named("tilvo-keys-event");
  EXPECT_EQ(events[0].payload_json, R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})");
  EXPECT_EQ(events[2].payload_json,
            R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+shift_left+a"})");
  EXPECT_EQ(events[5].payload_json, R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})");
  // The hook's events come in order: once a probe tapped after the chord is through, the
  // suspended chord is too, so it cannot meet the bindings restored below.
  auto state = app.try_state<tilvo_keys::TilvoKeysState>();
  ASSERT_TRUE(tilvo_keys::register_binding(*state, {"probe", "", "", "", "f12"}));
  keys.tap(XK_F12);
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs.contains("binding=probe, hotkey=f12, state=Released"); }));
  ASSERT_TRUE(tilvo_keys::unregister_binding(app, {"probe", "", "", "", ""}));
  std::string seen;
  for (const auto& r : logs.records()) seen += r.message + "\n";
  ASSERT_TRUE(coordinator.snapshot().empty()) << seen;
  // A second start is refused and gives the shortcuts back, while the first recording goes on.
  EXPECT_EQ(tilvo_keys::start_tilvo_keys_recording(app, "transcribe").error(), "Already recording");
  chord({XK_Control_L}, XK_space);
  EXPECT_EQ(inputs(2).size(), 2u);
  // Another window closing leaves the recording alone; the main window going away without
  // stopping ends it, and the bindings come back.
  tilvo_keys::recording_window_closed(app, "notetaker_panel");
  EXPECT_FALSE(logs.contains("Stopped tilvo-keys recording mode"));
  EXPECT_TRUE(app.try_state<tilvo_keys::TilvoKeysState>()->is_recording.load());
  tilvo_keys::recording_window_closed(app, "main");
  ASSERT_TRUE(logs.contains("Stopped tilvo-keys recording mode"));
  chord({XK_Control_L}, XK_space);
  auto got = inputs(4);
  seen.clear();
  for (const auto& r : logs.records()) seen += r.message + "\n";
  ASSERT_EQ(got.size(), 4u) << seen;
  EXPECT_TRUE(orvak::test::wait_until([&] { return logs.contains("Recording loop ended"); }));
  EXPECT_TRUE(tilvo_keys::stop_tilvo_keys_recording(app));  // stopping again is fine
}

class GlobalShortcutBackend : public TilvoKeysBackend {
protected:
  void SetUp() override {
    TilvoKeysBackend::SetUp();
    change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
    auto service = GlobalShortcutService::create(app);
    ASSERT_TRUE(service) << service.error();
    app.manage<GlobalShortcutService>(*service);
  }
  void TearDown() override {
    stop_service<GlobalShortcutService>(app);
    TilvoKeysBackend::TearDown();
  }
};

TEST_F(GlobalShortcutBackend, StartUpBindingFiresOncePerHold) {
  global_shortcut_impl::init_shortcuts(app);
  keys.press(XK_Control_L);
  keys.press(XK_space);
  keys.press(XK_space);
  keys.release(XK_space);
  keys.release(XK_Control_L);
  auto got = inputs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].shortcut, "ctrl+space");
  EXPECT_TRUE(got[0].pressed);
  EXPECT_FALSE(got[1].pressed);
}

TEST_F(GlobalShortcutBackend, AHeldShortcutPressesOnceAndReleasesOnce) {
  global_shortcut_impl::init_shortcuts(app);
  ASSERT_TRUE(register_shortcut(app, {"transcribe_with_post_process", "", "", "", "f12"}));
  hold_ctrl_space();
  auto got = inputs_before_probe();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].pressed);
  EXPECT_FALSE(got[1].pressed);
}

TEST_F(GlobalShortcutBackend, ValidationAndRefusals) {
  EXPECT_TRUE(validate_global_shortcut(app, " Control + Space "));
  EXPECT_EQ(validate_global_shortcut(app, "  ").error(), "Shortcut cannot be empty");
  EXPECT_EQ(validate_global_shortcut(app, "shift+alt").error(),
            "Global shortcuts must include a main key (letter, number, F-key, etc.) in addition to modifiers");
  EXPECT_EQ(validate_global_shortcut(app, "shift+fn").error(), "The 'fn' key is not supported by global shortcuts");
  ASSERT_TRUE(register_shortcut(app, {"transcribe", "", "", "", "ctrl+f3"}));
  EXPECT_EQ(register_shortcut(app, {"test", "", "", "", "ctrl+f3"}).error(), "Shortcut 'ctrl+f3' is already in use");
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F7), ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(register_shortcut(app, {"test", "", "", "", "ctrl+f7"}).error(),
            "Couldn't register shortcut 'ctrl+f7': the combination is grabbed by another application");
  XCloseDisplay(other);
  EXPECT_EQ(unregister_shortcut(app, {"test", "", "", "", "ctrl+f8"}).error(),
            "Failed to unregister shortcut 'ctrl+f8': the shortcut is not registered");
  // A refused change brings the old key back.
  auto refused = change_binding(app, "transcribe", "shift+alt");
  ASSERT_FALSE(refused);
  chord({XK_Control_L}, XK_F3);
  EXPECT_EQ(inputs(2).size(), 2u);
}

// Losing the X server neither ends the process nor the service: it grabs its shortcuts again
// once a server answers on the display.
TEST_F(ShortcutFixture, GlobalShortcutsComeBackAfterTheXServerReturns) {
  orvak::test::PrivateXServer server(dir.path());
  ASSERT_TRUE(server.start());
  const char* shared = std::getenv("DISPLAY");
  const std::string restore = shared ? shared : "";
  setenv("DISPLAY", server.name().c_str(), 1);
  change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  auto service = GlobalShortcutService::create(app);
  ASSERT_TRUE(service) << service.error();
  app.manage<GlobalShortcutService>(*service);
  global_shortcut_impl::init_shortcuts(app);
  server.stop();
  ASSERT_TRUE(server.start());
  {
    orvak::test::XTestKeys keys;
    // Reconnecting waits out a back-off of up to 2 s between attempts; a loaded machine needs more.
    // The probe grabs the key itself, so it waits for the reconnect to finish: probing during the
    // service's own grab would refuse that grab.
    ASSERT_TRUE(orvak::test::wait_until([&] { return logs.contains("Global shortcuts reconnected to the X server"); },
                                        std::chrono::seconds(40)));
    ASSERT_TRUE(keys.grabbed_elsewhere(XK_space, ControlMask));
    keys.press(XK_Control_L);
    keys.tap(XK_space);
    keys.release(XK_Control_L);
    ASSERT_TRUE(orvak::test::wait_until([&] { return coordinator.snapshot().size() >= 2; }, std::chrono::seconds(20)));
  }
  EXPECT_TRUE(logs.contains("Global shortcuts lost the X connection; reconnecting"));
  stop_service<GlobalShortcutService>(app);
  setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace
}  // namespace orvak::shortcut::test
