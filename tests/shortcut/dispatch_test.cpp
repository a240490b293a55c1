/*
 * Feeds key events and binding changes straight into the shortcut functions without starting a
 * keyboard back end. Results are read where they come out: inputs on the coordinator's channel,
 * the count of cancel runs, log lines and returned error texts. Settings are changed between calls
 * on the same application, so the order of steps within a case decides what each call sees.
 */
#include "tests/shortcut/fixture.h"

namespace orvak::shortcut::test {
namespace {

using DispatchTest = ShortcutFixture;

TEST_F(DispatchTest, DictationBindingsReachTheCoordinatorWithCurrentSettings) {
  handle_shortcut_event(app, "transcribe", "ctrl+space", true);
  // Changed between the two events and read back only after both: the first input must still hold
  // hold_or_toggle and 300 ms, which shows that an input keeps the settings of its own dispatch.
  change([](settings::AppSettings& s) {
    s.shortcut_activation = settings::ShortcutActivation::push_to_talk;
    s.hold_threshold_ms = 1500;
  });
  handle_shortcut_event(app, "transcribe_with_post_process", "ctrl+shift+space", false);
  auto inputs = coordinator.snapshot();
  // Stops the case on a wrong count, since the checks below index both elements.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].binding_id, "transcribe");
  EXPECT_TRUE(inputs[0].pressed);
  EXPECT_EQ(inputs[0].activation, settings::ShortcutActivation::hold_or_toggle);
  EXPECT_EQ(inputs[0].hold_threshold, std::chrono::milliseconds(300));
  EXPECT_FALSE(inputs[0].from_signal);
  EXPECT_EQ(inputs[1].shortcut, "ctrl+shift+space");
  EXPECT_FALSE(inputs[1].pressed);
  EXPECT_EQ(inputs[1].activation, settings::ShortcutActivation::push_to_talk);
  EXPECT_EQ(inputs[1].hold_threshold, std::chrono::seconds(1) + std::chrono::milliseconds(500));
  EXPECT_EQ(cancels.load(), 0);
}

TEST_F(DispatchTest, CancelCountsOnlyPressesWhileRecording) {
  // The count stays 0 for this press, as the recording flag is still false, and for the release
  // after the flag is set; only the last press makes it 1.
  handle_shortcut_event(app, "cancel", "escape", true);
  recording->recording = true;
  handle_shortcut_event(app, "cancel", "escape", false);
  handle_shortcut_event(app, "cancel", "escape", true);
  EXPECT_EQ(cancels.load(), 1);
}

TEST_F(DispatchTest, OtherActionsStartOnPressAndStopOnRelease) {
  handle_shortcut_event(app, "test", "f9", true);
  handle_shortcut_event(app, "test", "f9", false);
  EXPECT_EQ(logs.count("Shortcut ID 'test': Started - f9 (App: Orvak)"), 1);
  EXPECT_EQ(logs.count("Shortcut ID 'test': Stopped - f9 (App: Orvak)"), 1);
}

TEST_F(DispatchTest, UnknownIdAndMissingCoordinatorOnlyWarn) {
  handle_shortcut_event(app, "nothing", "f1", true);
  EXPECT_TRUE(logs.contains("No action defined in ACTION_MAP for shortcut ID 'nothing'. Shortcut: 'f1', Pressed: true"));
  // A second application with no coordinator registered, so the event has nowhere to go and the
  // fixture's channel stays empty.
  shell::HeadlessApp bare(dir.path());
  handle_shortcut_event(bare, "transcribe", "ctrl+space", true);
  EXPECT_TRUE(logs.contains("TranscriptionCoordinator is not initialized"));
  EXPECT_TRUE(coordinator.snapshot().empty());
}

TEST_F(DispatchTest, BackEndNotStarted) {
  const auto binding = settings::get_settings(app).bindings.at("transcribe");
  auto r = register_shortcut(app, binding);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TilvoKeysState not initialized");
  EXPECT_EQ(unregister_shortcut(app, binding).error(), "TilvoKeysState not initialized");
  EXPECT_EQ(get_keyboard_implementation(app), "tilvo_keys");
  auto start = tilvo_keys::start_tilvo_keys_recording(app, "transcribe");
  EXPECT_EQ(start.error(), "TilvoKeysState not initialized");
  change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::global_shortcut; });
  EXPECT_EQ(get_keyboard_implementation(app), "global_shortcut");
  // The state is still missing here, yet the error differs from the one above: the active
  // implementation is checked first.
  EXPECT_EQ(tilvo_keys::start_tilvo_keys_recording(app, "transcribe").error(),
            "tilvo-keys is not the active keyboard implementation");
  EXPECT_EQ(tilvo_keys::stop_tilvo_keys_recording(app).error(), "tilvo-keys is not the active keyboard implementation");
}

TEST_F(DispatchTest, BindingChangeErrorsBeforeAnyBackEnd) {
  auto blank = change_binding(app, "transcribe", "  \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Binding cannot be empty");
  // An unknown id comes back as a value with success false, while a blank binding is an error of
  // the call itself.
  auto unknown = change_binding(app, "nope", "f1");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->to_json(), R"({"success":false,"binding":null,"error":"Binding with id 'nope' not found in defaults"})");
  // Cancel's binding is stored even though the text names no key.
  auto cancel = change_binding(app, "cancel", "not a key at all");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->success);
  EXPECT_EQ(settings::get_settings(app).bindings.at("cancel").current_binding, "not a key at all");
  EXPECT_EQ(reset_binding(app, "nope").error(), "Binding with id 'nope' not found");
}

TEST_F(DispatchTest, ImplementationLogTexts) {
  EXPECT_EQ(implementation_log_text(settings::KeyboardImplementation::tilvo_keys), "TilvoKeys");
  EXPECT_EQ(implementation_log_text(settings::KeyboardImplementation::global_shortcut), "GlobalShortcut");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ImplementationChangeResult{true, {"transcribe"}}.to_json()), R"({"success":true,"reset_bindings":["transcribe"]})");
}

}  // namespace
}  // namespace orvak::shortcut::test
