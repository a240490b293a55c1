// The command surface as the front end meets it: the real `orvak` under the test services,
// driven through the test control socket in its real main page (window.orvak.invoke, the
// shell's delivery, the command table): names matched exactly, arguments checked before a
// handler runs, an asynchronous command answering after a later synchronous one, an event
// caught by a listener added at document start, and a first run from a fresh profile to a
// dictation that is pasted into the focused window.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/llm_client/provider_server.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/x11_text_window.h"
#include "tests/support/xtest_keys.h"
#include "tests/desktop_shell/x11_toplevel.h"

#include <X11/keysym.h>
// Last: Xlib defines names (Status) that the headers above use.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using nlohmann::json;
using orvak::test::ControlledDesktop;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

orvak::settings::AppSettings stored_settings(const fs::path& data_dir) {
  orvak::shell::HeadlessApp reader(data_dir);
  return orvak::settings::get_settings(reader);
}

}  // namespace

TEST_F(ControlledDesktop, CallsInTheMainPageAreMatchedAndCheckedBeforeTheyRun) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto before = control->invoke("main", "get_app_settings");
  ASSERT_TRUE(before.ok) << before.error;

  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;         // when ok
    std::string error;  // when refused: the whole text, or its beginning when it ends in "…"
  };
  auto missing_level =
      "invalid args `level` for command `set_log_level`: command set_log_level missing required key level";
  const std::vector<Case> cases = {
      {"is_laptop", json::object(), true, false, ""},
      {"Is_laptop", json::object(), false, nullptr, "Command Is_laptop not found"},
      {"IS_LAPTOP", json::object(), false, nullptr, "Command IS_LAPTOP not found"},
      {"is_laptop ", json::object(), false, nullptr, "Command is_laptop  not found"},
      {" is_laptop", json::object(), false, nullptr, "Command  is_laptop not found"},
      {"is_lapto", json::object(), false, nullptr, "Command is_lapto not found"},
      {"is_laptop", {{"extra", 1}, {"more", {1, 2}}}, true, false, ""},
      {"set_log_level", json::object(), false, nullptr, missing_level},
      {"set_log_level", nullptr, false, nullptr, missing_level},
      {"set_log_level", {{"level", "loud"}}, false, nullptr,
       "invalid args `level` for command `set_log_level`: unknown variant `loud`…"},
      {"change_show_whats_new_on_update_setting", {{"enabled", "yes"}}, false, nullptr,
       "invalid args `enabled` for command `change_show_whats_new_on_update_setting`: invalid type: …"},
      {"change_show_whats_new_on_update_setting", {{"enabled", 1}}, false, nullptr,
       "invalid args `enabled` for command `change_show_whats_new_on_update_setting`: invalid type: …"},
      {"notetaker_open_main", {{"meetingId", 5}}, false, nullptr,
       "invalid args `meetingId` for command `notetaker_open_main`: invalid type: …"},
  };
  for (const auto& c : cases) {
    auto a = control->invoke("main", c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << ": " << a.error;
    if (c.ok) {
      EXPECT_EQ(a.value, c.value) << c.name;
    } else if (c.error.size() >= 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      const std::string begins = c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(a.error.substr(0, begins.size()), begins) << c.name << " " << c.args;
    } else {
      EXPECT_EQ(a.error, c.error) << c.name << " " << c.args;
    }
  }
  // A null optional is the same call as one left out.
  auto left_out = control->invoke("main", "notetaker_open_main", json::object());
  auto null = control->invoke("main", "notetaker_open_main", {{"meetingId", nullptr}});
  EXPECT_EQ(null.ok, left_out.ok);
  EXPECT_EQ(null.value, left_out.value);
  EXPECT_EQ(null.error, left_out.error);
  EXPECT_EQ(null.error.find("invalid args"), std::string::npos) << null.error;
  // No refused call changed anything.
  auto after = control->invoke("main", "get_app_settings");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.value, before.value);
}

// The asynchronous command waits for a provider that holds its answer; the synchronous call
// made after it answers first.
TEST_F(ControlledDesktop, AnAsynchronousCommandAnswersAfterALaterSynchronousOne) {
  orvak::test::ProviderServer provider;
  provider.on([&](const httplib::Request&, httplib::Response& res) {
    provider.wait_released(std::chrono::seconds(60));
    res.set_content(R"({"data":[{"id":"held-model"}]})", "application/json");
  });
  ASSERT_NO_FATAL_FAILURE(start());
  auto pointed = control->invoke("main", "change_post_process_base_url_setting",
                                 {{"providerId", "custom"}, {"baseUrl", provider.base_url()}});
  ASSERT_TRUE(pointed.ok) << pointed.error;
  auto first = control->eval("main", R"JS(
    window.__order = [];
    window.__slow = orvak.invoke('fetch_post_process_models', { providerId: 'custom' })
      .then(v => window.__order.push(['async', v]), e => window.__order.push(['async failed', e]));
    await orvak.invoke('is_laptop').then(v => window.__order.push(['sync', v]));
    return window.__order;
  )JS");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, json::parse(R"([["sync", false]])"));
  ASSERT_TRUE(wait_until([&] { return !provider.requests().empty(); }, std::chrono::seconds(30)));
  provider.release();
  auto settled = control->eval("main", "await window.__slow; return window.__order;");
  ASSERT_TRUE(settled.ok) << settled.error;
  EXPECT_EQ(settled.value, json::parse(R"([["sync", false], ["async", ["held-model"]]])"));
}

TEST_F(ControlledDesktop, SettingsChangedReachesAListenerAddedAtDocumentStart) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto added = control->init_script(
      "main", "window.__changes = []; orvak.listen('settings-changed', e => window.__changes.push(e.payload));");
  ASSERT_TRUE(added.ok) << added.error;
  auto changed = control->invoke("main", "change_show_whats_new_on_update_setting", {{"enabled", false}});
  ASSERT_TRUE(changed.ok) << changed.error;
  EXPECT_EQ(changed.value, nullptr);
  const json expected = json::parse(R"([{"setting": "show_whats_new_on_update", "value": false}])");
  json seen;
  EXPECT_TRUE(wait_until([&] {
    seen = control->eval("main", "return window.__changes;").value;
    return seen == expected;
  })) << seen;
  auto stored = control->invoke("main", "get_app_settings");
  EXPECT_EQ(stored.value["show_whats_new_on_update"], false);
}

// A fresh profile whose settings file names a scripted stand-in model: onboarding through the
// two commands the front end calls at its end, then a dictation started and stopped from the
// command line, pasted into the window that has the focus.
TEST_F(ControlledDesktop, FirstRunOnboardingThenACommandLineDictationIsPasted) {
  orvak::test::PulseMic mic{48000};
  const std::string transcript = "first run dictation works";
  orvak::test::write_file(data_dir() / "models" / "scripted.bin", json{{"runs", {{{"text", transcript}}}}}.dump());
  {
    // Until the model can be chosen by command, the settings file names it.
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto s = orvak::settings::get_settings(settings_app);
    s.selected_model = "scripted";
    s.selected_microphone = mic.source_name();
    orvak::settings::write_settings(settings_app, s);
  }
  log_filter = "info,tilvo_app_lib::shell=debug,tilvo_app_lib::actions=debug";
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char* step : {"initialize_input_simulator", "initialize_shortcuts"}) {
    auto done = control->invoke("main", step);
    ASSERT_TRUE(done.ok) << step << ": " << done.error << "\n" << out();
  }
  orvak::test::X11TextWindow target;
  target.activate();

  auto toggle = [&] {
    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(), 0) << second->err();
  };
  toggle();
  ASSERT_TRUE(wait_until([&] { return out().find("Microphone is receiving samples; recording is ready") != std::string::npos; },
                         std::chrono::seconds(60)))
      << out();
  mic.play(orvak::test::make_speech("first run dictation works", mic.rate()));
  ASSERT_TRUE(mic.wait_played());
  toggle();
  EXPECT_TRUE(wait_until([&] { return target.text() == transcript; }, std::chrono::seconds(90)))
      << "typed: \"" << target.text() << "\"\n" << out();
  // Onboarding itself is the front end's to complete: the shortcuts ran without it.
  EXPECT_FALSE(stored_settings(data_dir()).onboarding_completed);
}

// The keys a browser binds to its own actions (find, reload, print, zoom) reach the main page
// as key events, for the page's own shortcuts, and make the web view do nothing of its own.
TEST_F(ControlledDesktop, BrowserKeysReachTheMainPageAndDoNothingElse) {
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(start());
  auto listening = control->eval("main",
                                 "window.__keys = []; window.__sameDocument = true;"
                                 "document.addEventListener('keydown', (e) => window.__keys.push("
                                 "(e.ctrlKey ? 'ctrl+' : '') + e.key.toLowerCase()), true);"
                                 "return { x: window.screenX, y: window.screenY };");
  ASSERT_TRUE(listening.ok) << listening.error;
  Display* d = keys.display();
  ASSERT_TRUE(wait_until([&] {
    Window main = orvak::test::toplevel_at(d, listening.value["x"].get<int>(), listening.value["y"].get<int>(), 400);
    if (!main) return false;
    XSetInputFocus(d, main, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    auto focused = control->eval("main", "return document.hasFocus();");
    return focused.ok && focused.value == json(true);
  })) << out();
  for (KeySym k : {XK_f, XK_r, XK_p, XK_equal}) {
    keys.press(XK_Control_L);
    keys.tap(k);
    keys.release(XK_Control_L);
  }
  keys.tap(XK_F5);
  const json expected = json::array({"ctrl+f", "ctrl+r", "ctrl+p", "ctrl+=", "f5"});
  EXPECT_TRUE(wait_until([&] {
    auto seen = control->eval("main", "return window.__keys.filter((k) => !k.endsWith('control'));");
    return seen.ok && seen.value == expected;
  })) << control->eval("main", "return window.__keys;").value.dump();
  // Neither a reload nor a zoom happened.
  auto same = control->eval("main", "return [window.__sameDocument === true, window.devicePixelRatio];");
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(same.value[0], json(true));
  EXPECT_EQ(same.value[1], json(1));
}
