// The main window's own start-up in the real `orvak`: a first run goes through the model step
// (a model from the fake hub downloads with progress and speed, then the frame shows it
// active and the shortcuts start once), a dictation then pastes, a restart goes straight to
// the frame, and a hidden main page still starts the keyboard simulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/fake_hub.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/x11_text_window.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvak::test::ChildProcess;
using orvak::test::ControlledDesktop;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

constexpr const char* kRepo = "tilvo-computer/canary-180m-flash-gguf";
constexpr const char* kFile = "canary-180m-flash-Q8_0.gguf";
const std::string kHubModel = std::string(kRepo) + "/" + kFile;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string stand_in_model(const std::string& transcript) { return json{{"runs", {{{"text", transcript}}}}}.dump(); }

class MainWindow : public ControlledDesktop {
protected:
  // The dictation's "recording is ready" line is a debug line of the actions.
  MainWindow() { log_filter += ",tilvo_app_lib::actions=debug"; }
  // A profile with the test microphone and the built-in voice detector (see the first-run
  // test of the command surface for why not the Silero one).
  void write_profile(const std::function<void(orvak::settings::AppSettings&)>& change) {
    orvak::shell::HeadlessApp app(data_dir());
    auto s = orvak::settings::get_settings(app);
    s.selected_microphone = mic.source_name();
    s.vad_backend = orvak::settings::VadBackend::earshot;
    change(s);
    orvak::settings::write_settings(app, s);
  }
  json eval(const std::string& body) {
    auto a = control->eval("main", body);
    return a.ok ? a.value : json();
  }
  bool page_shows(const std::string& condition, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    return wait_until([&] { return eval("return !!(" + condition + ");") == true; }, deadline);
  }
  std::string step() {
    auto s = eval("return document.querySelector('.main-window')?.dataset.step ?? null;");
    return s.is_string() ? s.get<std::string>() : "";
  }
  void shot(const std::string& name) {
    fs::path root = std::getenv("ORVAK_E2E_SCREENSHOTS") ? std::getenv("ORVAK_E2E_SCREENSHOTS") : "e2e-screenshots";
    fs::create_directories(root / "main-window-start");
    control->snapshot("main", root / "main-window-start" / (name + ".png"));
  }
  static std::string xdotool(const std::vector<std::string>& args) {
    ChildProcess p("/usr/bin/xdotool", args, {}, fs::temp_directory_path());
    EXPECT_EQ(p.wait(), 0) << p.err();
    return p.out();
  }
  // A real click in the middle of the element, once the page sees the pointer over it.
  void click(const std::string& selector) {
    const std::string quoted = json(selector).dump();
    json at = eval("const el = document.querySelector(" + quoted + "); if (!el) return null;"
                   "el.scrollIntoView({ block: 'center' }); const r = el.getBoundingClientRect();"
                   "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    ASSERT_TRUE(at.is_array()) << "nothing matches " << selector;
    std::string id = xdotool({"search", "--onlyvisible", "--name", "^Orvak$"});
    id = id.substr(0, id.find('\n'));
    xdotool({"windowraise", id});
    xdotool({"mousemove", "--window", id, std::to_string(at[0].get<int>()), std::to_string(at[1].get<int>())});
    ASSERT_TRUE(page_shows("document.querySelector(" + quoted + ")?.matches(':hover')"));
    xdotool({"click", "1"});
  }
  // Starts a dictation, speaks, stops it, and waits for the text in the focused window.
  void dictate_into(orvak::test::X11TextWindow& target, const std::string& words, const std::string& expected) {
    auto toggle = [&] {
      auto second = launch({"--toggle-transcription"});
      EXPECT_EQ(second->wait(), 0) << second->err();
    };
    target.activate();
    const size_t ready = count_of(out(), "recording is ready");
    toggle();
    ASSERT_TRUE(wait_until([&] { return count_of(out(), "recording is ready") > ready; }, std::chrono::seconds(60))) << out();
    mic.play(orvak::test::make_speech(words, mic.rate()));
    ASSERT_TRUE(mic.wait_played());
    toggle();
    EXPECT_TRUE(wait_until([&] { return target.text() == expected; }, std::chrono::seconds(90)))
        << "typed: \"" << target.text() << "\"\n" << out();
  }

  orvak::test::PulseMic mic{48000};
};

}  // namespace

TEST_F(MainWindow, FirstRunDownloadsAModelInTheModelStepThenDictatesAndARestartGoesStraightToTheFrame) {
  const std::string transcript = "the model from the hub";
  // A scripted stand-in model, padded so that the download lasts a few seconds at 1 MiB/s.
  std::string body = stand_in_model(transcript);
  body.resize(6u << 20, ' ');
  const fs::path served = dir / "hub" / kFile;
  fs::create_directories(served.parent_path());
  std::ofstream(served, std::ios::binary) << body;
  orvak::test::FakeHub hub;
  hub.serve({{"path", std::string("/") + kRepo + "/resolve/main/" + kFile},
             {"size", body.size()},
             {"file", served.string()},
             {"headers",
              {{"X-Repo-Commit", std::string(40, 'c')},
               {"X-Linked-Etag", "\"stand-in\""},
               {"X-Linked-Size", std::to_string(body.size())}}},
             {"faults", {{"rate", 1 << 20}}}});
  extra_env["HF_ENDPOINT"] = hub.url();
  write_profile([](auto&) {});
  log_filter += ",tilvo_app_lib::commands=debug,tilvo_app_lib::managers::model=debug";
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string card = "[data-model-id=\"" + kHubModel + "\"]";
  ASSERT_TRUE(page_shows("document.querySelector('[data-onboarding-step=\"model\"] " + card + "')")) << out();
  shot("model-step");
  EXPECT_EQ(count_of(out(), "Shortcuts initialized"), 0u) << "shortcuts started before the model step ended";

  ASSERT_NO_FATAL_FAILURE(click(card));
  // Every text the card shows until the frame replaces the model step.
  std::set<std::string> texts;
  const bool framed = wait_until(
      [&] {
        json t = eval("return document.querySelector(" + json(card).dump() + ")?.innerText ?? null;");
        if (t.is_string()) texts.insert(t.get<std::string>());
        if (t.is_string() && t.get<std::string>().find("MB/s") != std::string::npos && texts.size() < 50) shot("downloading");
        return step() == "done";
      },
      std::chrono::seconds(90));
  if (!framed) {
    std::string asked;
    for (const auto& r : hub.requests()) asked += r.method + " " + r.path + " " + r.range.value_or("-") + "\n";
    FAIL() << "no frame; the hub was asked:\n" << asked << out();
  }
  shot("frame");
  const std::regex progress(R"(Downloading \d+%)"), speed(R"(\d+\.\d MB/s)");
  bool progress_with_speed = false;
  for (const auto& t : texts) progress_with_speed |= std::regex_search(t, progress) && std::regex_search(t, speed);
  EXPECT_TRUE(progress_with_speed) << "the card never showed progress with a speed";
  auto current = control->invoke("main", "get_current_model");
  EXPECT_EQ(current.value, kHubModel) << current.error;
  // Exactly one start of the shortcuts, by the page, once the model step was over.
  ASSERT_TRUE(wait_until([&] { return count_of(out(), "Shortcuts initialized successfully") == 1; }, std::chrono::seconds(30)))
      << out();
  EXPECT_EQ(count_of(out(), "Shortcuts already initialized"), 0u);

  orvak::test::X11TextWindow target;
  ASSERT_NO_FATAL_FAILURE(dictate_into(target, "the model from the hub", transcript));

  // The next start knows onboarding is complete: the first step the page takes is the frame.
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  auto added = control->init_script(
      "main",
      "window.__steps = []; new MutationObserver(() => { const s = document.querySelector('.main-window')?.dataset.step;"
      " if (s && window.__steps[window.__steps.length - 1] !== s) window.__steps.push(s); })"
      ".observe(document, { subtree: true, childList: true, attributes: true });");
  ASSERT_TRUE(added.ok) << added.error;
  ASSERT_TRUE(wait_until([&] { return step() == "done"; }, std::chrono::seconds(60)));
  EXPECT_EQ(eval("return window.__steps;"), json::array({"done"}));
  shot("restart-frame");
}

TEST_F(MainWindow, AHiddenMainPageStartsTheKeyboardSimulatorSoThatADictationPastes) {
  const std::string transcript = "hidden window dictation";
  orvak::test::write_file(data_dir() / "models" / "scripted.bin", stand_in_model(transcript));
  write_profile([](auto& s) {
    s.selected_model = "scripted";
    s.onboarding_completed = true;
    s.start_hidden = true;
  });
  // With a tray on the bus the shell keeps a window that starts hidden hidden.
  orvak::test::StatusNotifierWatcher tray;
  ASSERT_TRUE(tray.owned());
  ASSERT_NO_FATAL_FAILURE(start());
  auto windows = control->windows();
  ASSERT_TRUE(windows.ok) << windows.error;
  bool listed = false;
  for (const auto& w : windows.value) {
    if (w["label"] != "main") continue;
    listed = true;
    EXPECT_FALSE(w["visible"].get<bool>()) << w.dump();
  }
  EXPECT_TRUE(listed) << windows.value.dump();
  ASSERT_TRUE(wait_until([&] { return step() == "done"; }, std::chrono::seconds(60)));

  // Nothing here asks for the keyboard simulator: the paste works only if the page did.
  orvak::test::X11TextWindow target;
  ASSERT_NO_FATAL_FAILURE(dictate_into(target, "hidden window dictation", transcript));
}
