// The Dictation and Advanced pages of the real main window: shortcuts recorded with real keys
// through either recorder (the page's key events, or the keyboard hook's events) survive a
// restart; a combination the back end refuses brings the old keys back with the error; leaving
// the page while recording gives the global shortcuts back; sound and dictation choices survive
// a reload; sounds off greys their three rows; a dictionary rule the back end refuses stays in
// its fields.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/desktop_shell/dictation_desktop.h"
#include "tests/desktop_shell/x11_toplevel.h"
#include "tests/support/xtest_keys.h"

// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using nlohmann::json;
using orvak::settings::KeyboardImplementation;
using orvak::settings::OverlayStyle;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

// Page helpers: a settings row by its title, choosing in its drop-down by the option's text,
// and waiting inside the page (up to half the control socket's minute, however slow the page).
constexpr const char* kHelpers = R"JS(
  const until = async (f) => { const end = Date.now() + 30000; do { const v = f(); if (v) return v; await new Promise(r => setTimeout(r, 10)); } while (Date.now() < end); return null; };
  const row = (title) => [...document.querySelectorAll('.setting-row')].find(r => r.querySelector('.setting-row__title')?.textContent === title);
  const shown = (title) => row(title)?.querySelector('.dropdown__label')?.textContent ?? null;
  const choose = async (title, label) => {
    const r = await until(() => row(title));
    r.querySelector('.dropdown__button').click();
    const option = await until(() => [...r.querySelectorAll('[role=option]')].find(o => o.textContent.startsWith(label)));
    if (!option) return false;
    option.click();
    return true;
  };
  const toasts = () => [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.textContent);
)JS";

class SettingsPages : public orvak::test::DictationDesktop {
protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    suite = "settings_pages";
  }
  void open(KeyboardImplementation implementation, const std::function<void(orvak::settings::AppSettings&)>& tweak = {}) {
    ASSERT_NO_FATAL_FAILURE(start_with(OverlayStyle::minimal, [&](auto& s) {
      s.onboarding_completed = true;
      s.keyboard_implementation = implementation;
      if (tweak) tweak(s);
    }));
    ASSERT_TRUE(show_dictation_page()) << out();
  }
  // The window starts on Home; the Dictation page is the "general" section of the sidebar.
  bool show_dictation_page() {
    return page_true("main", R"JS(
      const button = document.querySelector('[data-section="general"]');
      if (button && !document.querySelector('.dictation-page')) button.click();
      return !!document.querySelector('.dictation-page .key-box');)JS");
  }
  json main(const std::string& body) { return page("main", std::string(kHelpers) + body); }
  bool main_true(const std::string& body, std::chrono::milliseconds deadline = 60s) {
    return wait_until([&] { return main(body) == json(true); }, deadline);
  }
  // The running application's values of the keys of `fields`.
  json stored(const json& fields) {
    auto s = control->invoke("main", "get_app_settings").value;
    json out = json::object();
    for (const auto& [key, _] : fields.items()) out[key] = s.value(key, json());
    return out;
  }
  std::string transcribe_keys() {
    auto s = control->invoke("main", "get_app_settings").value;
    return s["bindings"]["transcribe"].value("current_binding", "");
  }
  // Gives the main window the keyboard, as a window manager would on a click.
  void focus_main() {
    auto at = page("main", "return { x: window.screenX, y: window.screenY };");
    Display* d = keys.display();
    if (Window main = orvak::test::toplevel_at(d, at["x"].get<int>(), at["y"].get<int>(), 400))
      XSetInputFocus(d, main, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
  }
  void start_recording_transcribe() {
    ASSERT_EQ(main("document.querySelector('[data-shortcut=transcribe] .key-box').click(); return true;"), json(true));
    ASSERT_TRUE(main_true("return !!document.querySelector('[data-shortcut=transcribe] .key-box--recording');"));
  }
  void press_and_release(std::initializer_list<KeySym> down, std::initializer_list<KeySym> up) {
    for (auto k : down) keys.press(k);
    for (auto k : up) keys.release(k);
  }

  orvak::test::XTestKeys keys;
};

struct Recorder {
  KeyboardImplementation implementation;
  const char* name;
  // The keys as each recorder names them: the hook tells the sides of the modifiers apart.
  const char* keys;
  const char* shown;
};

class RecordedShortcut : public SettingsPages, public ::testing::WithParamInterface<Recorder> {};

TEST_P(RecordedShortcut, CtrlShiftSpaceRecordedByPressingItSurvivesARestart) {
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(open(GetParam().implementation));
  focus_main();
  ASSERT_NO_FATAL_FAILURE(start_recording_transcribe());
  shot("main", std::string("recording-") + GetParam().name);
  // Released in another order than pressed.
  press_and_release({XK_Control_L, XK_Shift_L, XK_space}, {XK_Shift_L, XK_space, XK_Control_L});
  const std::string keys_shown = "return document.querySelector('[data-shortcut=transcribe] .key-box')?.textContent === " +
                                 json(GetParam().shown).dump() + ";";
  EXPECT_TRUE(wait_until([&] { return transcribe_keys() == GetParam().keys; }, 30s)) << transcribe_keys() << "\n" << out();
  EXPECT_TRUE(main_true(keys_shown));
  ASSERT_NO_FATAL_FAILURE(restart());
  ASSERT_TRUE(show_dictation_page());
  EXPECT_EQ(transcribe_keys(), GetParam().keys);
  EXPECT_TRUE(main_true(keys_shown));
  shot("main", std::string("recorded-after-restart-") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Recorders, RecordedShortcut,
                         ::testing::Values(Recorder{KeyboardImplementation::global_shortcut, "page_keys", "ctrl+shift+space",
                                                    "Ctrl + Shift + Space"},
                                           Recorder{KeyboardImplementation::tilvo_keys, "keyboard_hook",
                                                    "ctrl_left+shift_left+space", "Left Ctrl + Left Shift + Space"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPages, ACombinationTheBackEndRefusesShowsTheErrorAndTheOldKeysComeBack) {
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(open(KeyboardImplementation::global_shortcut));
  focus_main();
  ASSERT_NO_FATAL_FAILURE(start_recording_transcribe());
  // Modifiers alone: global shortcuts need a main key.
  press_and_release({XK_Control_L, XK_Shift_L}, {XK_Control_L, XK_Shift_L});
  EXPECT_TRUE(main_true("return toasts().some(t => t.startsWith('Failed to set shortcut: Global shortcuts must include a main key'));"))
      << main("return toasts();");
  EXPECT_TRUE(main_true("return document.querySelector('[data-shortcut=transcribe] .key-box')?.textContent === 'Ctrl + Space';"));
  EXPECT_EQ(transcribe_keys(), "ctrl+space");
  shot("main", "refused-combination");
}

// The recording switches the global shortcuts off; the row going away mid-recording switches
// them on again, and the default shortcut then starts a dictation.
TEST_F(SettingsPages, LeavingThePageWhileRecordingLeavesTheShortcutsWorking) {
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(open(KeyboardImplementation::global_shortcut));
  ASSERT_TRUE(wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }, 30s)) << "ctrl+space never grabbed";
  ASSERT_NO_FATAL_FAILURE(start_recording_transcribe());
  EXPECT_TRUE(wait_until([&] { return !keys.grabbed_elsewhere(XK_space, ControlMask); }, 30s)) << "not suspended while recording";
  auto left = control->invoke("main", "shell_emit",
                              {{"event", "orvak-open-section"}, {"payload", "models"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}});
  ASSERT_TRUE(left.ok) << left.error;
  ASSERT_TRUE(main_true("return !document.querySelector('.dictation-page');"));
  EXPECT_TRUE(wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }, 30s)) << "still suspended";
  press_and_release({XK_Control_L, XK_space}, {XK_space, XK_Control_L});
  EXPECT_TRUE(wait_until([&] { return visible(orvak::test::kPill); }, 60s)) << out();
  EXPECT_TRUE(control->invoke("main", "cancel_operation").ok);
  EXPECT_TRUE(wait_until([&] { return !visible(orvak::test::kPill); }, 60s));
}

// A two-channel microphone: the speaker's sound remapped into a source of its own. The lists
// show a device by its description and store it by its name.
class StereoSource {
public:
  StereoSource() {
    std::string out;
    if (orvak::test::run_program({"pactl", "load-module", "module-remap-source", "source_name=" + name, "master=spk.monitor",
                                  "channels=2", "channel_map=front-left,front-right",
                                  "source_properties=device.description=" + description},
                                 &out) == 0)
      module_ = out.substr(0, out.find_first_of("\r\n"));
  }
  ~StereoSource() {
    if (!module_.empty()) orvak::test::run_program({"pactl", "unload-module", module_});
  }
  bool ok() const { return !module_.empty(); }
  const std::string name = "orvak_test_stereo_" + std::to_string(::getpid());
  const std::string description = "Stereo-test-" + std::to_string(::getpid());

private:
  std::string module_;
};

TEST_F(SettingsPages, SoundAndDictationChoicesSurviveAReloadAndSoundsOffGreysTheirRows) {
  StereoSource stereo;
  ASSERT_TRUE(stereo.ok());
  ASSERT_NO_FATAL_FAILURE(open(KeyboardImplementation::global_shortcut, [](auto& s) { s.audio_feedback = true; }));
  ASSERT_EQ(main("return await choose('Microphone', " + json(stereo.description).dump() + ");"), json(true))
      << main("row('Microphone').querySelector('.dropdown__button').click(); await until(() => false); "
              "return [...row('Microphone').querySelectorAll('[role=option]')].map(o => o.textContent);");
  ASSERT_EQ(main("return await choose('Input Channel', 'Channel 2');"), json(true)) << out();
  ASSERT_EQ(main("return await choose('Shortcut Behavior', 'Hold');"), json(true));
  ASSERT_EQ(main("return await choose('Language', 'German');"), json(true)) << main("return document.body.innerText;");
  const json chosen = {{"selected_microphone", stereo.name}, {"selected_channel", 1}, {"shortcut_activation", "push_to_talk"},
                       {"selected_language", "de"}};
  EXPECT_TRUE(wait_until([&] { return stored(chosen) == chosen; })) << stored(chosen);
  shot("main", "dictation-choices");
  // Waits for the new document: the old one can still answer for a moment after the reload
  // was asked for, and would show its Dictation page to the checks below.
  ASSERT_TRUE(page("main", "window.__beforeReload = true; location.reload(); return true;") == json(true));
  ASSERT_TRUE(page_true("main", "return !window.__beforeReload && document.readyState === 'complete';"));
  ASSERT_TRUE(control->wait_for_page("main"));
  ASSERT_TRUE(show_dictation_page());
  EXPECT_TRUE(main_true("const mic = " + json(stereo.description).dump() + R"JS(; return shown('Microphone') === mic && shown('Input Channel') === 'Channel 2' &&
    shown('Shortcut Behavior') === 'Hold' && row('Language')?.querySelector('.dropdown__label')?.textContent === 'German';)JS"))
      << main("return [shown('Microphone'), shown('Input Channel'), shown('Shortcut Behavior')];");

  const std::string greyed = R"JS(
    const sound = [...document.querySelectorAll('.settings-group')].find(g => g.querySelector('.settings-group__title')?.textContent === 'Sound');
    if (!sound) return null;
    const off = ['Sound', 'Volume', 'Output Device'].map(title =>
      [...sound.querySelectorAll('.setting-row')].find(r => r.querySelector('.setting-row__title')?.textContent === title))
      .map(r => !!r && !!r.querySelector('.setting-row__text--disabled') && [...r.querySelectorAll('button, input')].every(c => c.disabled || c.classList.contains('reset-button')));
    return off;)JS";
  // The sound group may draw after the dictation rows (it waits for the output devices).
  EXPECT_TRUE(wait_until([&] { return main(greyed) == json({false, false, false}); })) << main(greyed);
  ASSERT_EQ(main("(await until(() => row('Start and stop sounds')?.querySelector('input[role=switch]'))).click(); return true;"),
            json(true));
  EXPECT_TRUE(wait_until([&] { return main(greyed) == json({true, true, true}); })) << main(greyed);
  EXPECT_EQ(stored({{"audio_feedback", nullptr}}), json({{"audio_feedback", false}}));
  shot("main", "sounds-off");
}

// A list stored before the back end limited its phrases cannot be saved whole again: the new
// rule is refused with it and stays in the fields for the user to try again.
TEST_F(SettingsPages, ADictionaryRuleTheBackEndRefusesStaysInItsFields) {
  const std::string old_long(90, 'x');
  ASSERT_NO_FATAL_FAILURE(open(KeyboardImplementation::global_shortcut, [&](auto& s) {
    s.word_replacements = {{old_long, "short"}};
  }));
  auto opened = control->invoke("main", "shell_emit",
                                {{"event", "orvak-open-section"}, {"payload", "advanced"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}});
  ASSERT_TRUE(opened.ok) << opened.error;
  ASSERT_TRUE(main_true("return !!document.querySelector('.advanced-page [data-field=rule-from]');"));
  const std::string type = R"JS(
    const set = (field, text) => {
      const input = document.querySelector(`[data-field=${field}]`);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set('rule-from', 'gonna'); set('rule-to', 'going to');
    await until(() => !row('Dictionary').querySelector('button.btn').disabled);
    row('Dictionary').querySelector('button.btn').click();
    return true;)JS";
  ASSERT_EQ(main(type), json(true));
  EXPECT_TRUE(main_true("return toasts().some(t => t.includes('Dictionary entries are limited to 80 characters'));")) << main("return toasts();");
  EXPECT_TRUE(main_true(R"JS(return document.querySelector('[data-field=rule-from]').value === 'gonna' &&
    document.querySelector('[data-field=rule-to]').value === 'going to';)JS"));
  EXPECT_EQ(main("return document.querySelectorAll('[data-list=word-replacements] .chip').length;"), 1);
  EXPECT_EQ(stored({{"word_replacements", nullptr}}), json({{"word_replacements", {{{"from", old_long}, {"to", "short"}}}}}));
  shot("main", "refused-rule-kept");
}

}  // namespace

namespace {

// The Advanced page: labels with Ctrl, and the experimental group, shown by its switch without
// a reload, offers the acceleration choices the engines report.
TEST_F(SettingsPages, TheAdvancedPageShowsCtrlLabelsAndTheEnginesAccelerationChoices) {
  ASSERT_NO_FATAL_FAILURE(open(KeyboardImplementation::global_shortcut));
  auto opened = control->invoke("main", "shell_emit",
                                {{"event", "orvak-open-section"}, {"payload", "advanced"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}});
  ASSERT_TRUE(opened.ok) << opened.error;
  ASSERT_TRUE(main_true("return !!document.querySelector('.advanced-page');"));
  EXPECT_EQ(main("return shown('Paste Method');"), "Clipboard (Ctrl+V)");
  EXPECT_EQ(main("return !!row('Keyboard Implementation');"), false);
  ASSERT_EQ(main("row('Experimental Features').querySelector('input[role=switch]').click(); return true;"), json(true));
  ASSERT_TRUE(main_true("return !!row('Keyboard Implementation') && !!row('murmex.core Acceleration');"));
  auto available = control->invoke("main", "get_available_accelerators");
  ASSERT_TRUE(available.ok) << available.error;
  const json& engines = available.value;
  auto lists = [&](const char* list, const char* value) {
    return std::find(engines[list].begin(), engines[list].end(), value) != engines[list].end();
  };
  // Each choice's label begins with these texts, in this order.
  json expected = json::array();
  if (lists("transcribe", "auto")) expected.push_back("Auto");
  if (lists("transcribe", "gpu"))
    for (const auto& d : engines["gpu_devices"]) expected.push_back(d.value("name", "") + " (");
  if (lists("transcribe", "cpu")) expected.push_back("CPU");
  auto offered = main(R"JS(
    const r = row('murmex.core Acceleration');
    r.querySelector('.dropdown__button').click();
    await until(() => r.querySelector('[role=option]'));
    return [...r.querySelectorAll('[role=option]')].map(o => o.textContent);)JS");
  ASSERT_TRUE(offered.is_array()) << offered;
  ASSERT_EQ(offered.size(), expected.size()) << offered << " vs " << engines;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(offered[i].get<std::string>().rfind(expected[i].get<std::string>(), 0), 0u) << offered;
  const size_t ort_choices = engines["ort"].size() + (lists("ort", "auto") ? 0 : 1);
  EXPECT_EQ(main("return !!row('ONNX Acceleration');"), json(ort_choices > 2));
  shot("main", "advanced-experimental");
}

}  // namespace
