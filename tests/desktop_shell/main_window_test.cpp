// The main window's own start-up in the real `orvak`: a first run goes through the model step
// (Whisper Small from the whisper.cpp repository of a hub on 127.0.0.1 downloads with
// progress and speed, then the frame shows it active and the shortcuts start once), a
// dictation then pastes, a restart goes straight to the frame, and a hidden main page still
// starts the keyboard simulator. One first run uses the real whisper.cpp engine in the worker
// with a tiny random-weight model, dictating by the shortcut; the model step there shows
// every row that cannot be obtained or run greyed with its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/fake_hub.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/synthetic_hub.h"
#include "tests/support/x11_text_window.h"
#include "tests/support/xtest_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using nlohmann::json;
using orvak::test::ChildProcess;
using orvak::test::ControlledDesktop;
using orvak::test::wait_until;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

constexpr const char* kRepo = "ggerganov/whisper.cpp";
constexpr const char* kFile = "ggml-small.bin";
constexpr const char* kHubModel = "small";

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
  // Whether the card comes to match every pattern, while the hub holds its download (a
  // "hold_after" fault): the card's state then stays until the test lets the download go on.
  ::testing::AssertionResult card_shows(const std::string& card, const std::vector<std::regex>& patterns) {
    std::string last;
    const bool shown = wait_until(
        [&] {
          json t = eval("return document.querySelector(" + json(card).dump() + ")?.innerText ?? null;");
          if (!t.is_string()) return false;
          last = t.get<std::string>();
          return std::all_of(patterns.begin(), patterns.end(), [&](const std::regex& p) { return std::regex_search(last, p); });
        },
        std::chrono::seconds(120));
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the card last showed \"" << last << "\"";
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
  // A scripted stand-in model, padded to 6 MiB, sent at 1 MiB/s. The hub holds it at 2 MiB
  // until the card shows the progress, and at 4 MiB until it shows the speed of the two
  // seconds between: the card's states do not depend on how fast the machine is.
  std::string body = stand_in_model(transcript);
  body.resize(6u << 20, ' ');
  const fs::path served = dir / "hub" / kFile;
  fs::create_directories(served.parent_path());
  std::ofstream(served, std::ios::binary) << body;
  orvak::test::FakeHub hub;
  const std::string hub_path = std::string("/") + kRepo + "/resolve/main/" + kFile;
  hub.serve({{"path", hub_path},
             {"size", body.size()},
             {"file", served.string()},
             {"headers",
              {{"X-Repo-Commit", std::string(40, 'c')},
               {"X-Linked-Etag", "\"stand-in\""},
               {"X-Linked-Size", std::to_string(body.size())}}},
             {"faults", {{"rate", 1 << 20}, {"hold_after", {2u << 20, 4u << 20}}}}});
  extra_env["HF_ENDPOINT"] = hub.url();
  write_profile([](auto&) {});
  log_filter += ",tilvo_app_lib::commands=debug,tilvo_app_lib::managers::model=debug";
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string card = std::string("[data-model-id=\"") + kHubModel + "\"]";
  // Whisper Small is no top pick: it is listed once all models are shown.
  ASSERT_TRUE(page_shows("document.querySelector('.onboarding__show-all')")) << out();
  ASSERT_TRUE(eval("document.querySelector('.onboarding__show-all').click(); return true;") == true);
  ASSERT_TRUE(page_shows("document.querySelector('[data-onboarding-step=\"model\"] " + card + "')")) << out();
  shot("model-step");
  EXPECT_EQ(count_of(out(), "Shortcuts initialized"), 0u) << "shortcuts started before the model step ended";

  ASSERT_NO_FATAL_FAILURE(click(card));
  const std::regex progress(R"(Downloading \d+%)"), speed(R"(\d+\.\d MB/s)");
  EXPECT_TRUE(card_shows(card, {progress})) << "the card never showed the download's progress\n" << out();
  hub.release(hub_path);
  EXPECT_TRUE(card_shows(card, {progress, speed})) << "the card never showed progress with a speed\n" << out();
  shot("downloading");
  hub.release(hub_path);
  // The model step and the window's own handler of the finished download both make the model
  // active; on a loaded machine the second waits for the first one's load, so the frame can
  // take minutes.
  const bool framed = wait_until([&] { return step() == "done"; }, std::chrono::seconds(240));
  if (!framed) {
    std::string asked;
    for (const auto& r : hub.requests()) asked += r.method + " " + r.path + " " + r.range.value_or("-") + "\n";
    FAIL() << "no frame; the hub was asked:\n" << asked << out();
  }
  shot("frame");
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

// A new user's road with the real engine: Parakeet V3 is the first card of the model step,
// every card before Show all can be picked; every row this build cannot obtain or run is listed
// greyed with its reason (an in-process row also with the folder to put it in by hand); the
// Whisper rows come from the whisper.cpp repository and the sets from theirs; Whisper Small comes
// from the hub (a 302 to the file, the entity tag its SHA-256) into the shared cache with
// progress; the shortcut then dictates through whisper.cpp in the worker, the tokens arrive
// in the focused X window and the history holds them.
TEST_F(MainWindow, FirstRunWithTheRealEngineGreysWhatCannotWorkAndDictatesThroughWhisperSmallByTheShortcut) {
  extra_env["ORVAK_TRANSCRIBE_LIBRARY"] = std::nullopt;  // libtranscribe.so beside orvak
  const std::string body = orvak::test::read_file(fs::path(ORVAK_TEST_WHISPER_MODELS) / "tiny-whisper.bin");
  const fs::path served = dir / "hub" / kFile;
  orvak::test::write_file(served, body);
  ChildProcess sum("/usr/bin/sha256sum", {served.string()}, {}, dir.path());
  ASSERT_EQ(sum.wait(), 0) << sum.err();
  const std::string sha = sum.out().substr(0, 64);
  const std::string commit(40, '7');
  orvak::test::FakeHub hub;
  // Held at 1 MiB until the card shows the download's progress.
  const std::string hub_path = std::string("/") + kRepo + "/resolve/main/" + kFile;
  hub.serve({{"path", hub_path},
             {"size", body.size()},
             {"file", served.string()},
             {"redirects", 1},
             {"headers",
              {{"X-Repo-Commit", commit}, {"X-Linked-Etag", "\"" + sha + "\""}, {"X-Linked-Size", std::to_string(body.size())}}},
             {"faults", {{"hold_after", 1u << 20}}}});
  extra_env["HF_ENDPOINT"] = hub.url();
  write_profile([](auto& s) {
    s.keyboard_implementation = orvak::settings::KeyboardImplementation::global_shortcut;
    // One tap starts, the next stops, however late a loaded machine delivers the release.
    s.shortcut_activation = orvak::settings::ShortcutActivation::toggle;
    s.audio_feedback = false;
    s.mute_while_recording = false;
  });
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string step_cards =
      "return [...document.querySelectorAll('[data-onboarding-step=\"model\"] [data-model-id]')].map((c) => ({ id: "
      "c.dataset.modelId, status: c.dataset.status, disabled: c.getAttribute('aria-disabled') === 'true', text: c.innerText }));";
  ASSERT_TRUE(page_shows("document.querySelector('[data-onboarding-step=\"model\"] [data-model-id]')")) << out();
  json first = eval(step_cards);
  ASSERT_TRUE(first.is_array() && !first.empty()) << first.dump();
  EXPECT_EQ(first[0]["id"], "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(first[0]["status"], "downloadable");
  EXPECT_EQ(first[0]["disabled"], false);
  for (const auto& c : first) EXPECT_NE(c["status"], "unavailable") << "greyed before Show all: " << c.dump();

  // Every row of the registry, against the rules: a GGUF file cannot run; a row without a
  // download source says so (an in-process one with its folder); the Whisper rows download.
  ASSERT_TRUE(eval("document.querySelector('.onboarding__show-all').click(); return true;") == true);
  auto listed = control->invoke("main", "get_available_models");
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_TRUE(wait_until([&] { return eval(step_cards).size() == listed.value.size(); })) << eval(step_cards).size();
  std::map<std::string, json> shown;
  for (const auto& c : eval(step_cards)) shown[c["id"].get<std::string>()] = c;
  const std::string models_dir = data_dir().string() + "/models/";
  size_t greyed = 0;
  for (const auto& m : listed.value) {
    const std::string id = m["id"], filename = m["filename"];
    SCOPED_TRACE(id);
    ASSERT_TRUE(shown.count(id));
    const json& c = shown[id];
    const std::string text = c["text"];
    const bool gguf = filename.size() > 5 && filename.substr(filename.size() - 5) == ".gguf";
    if (gguf) {
      EXPECT_EQ(c["status"], "unavailable");
      EXPECT_NE(text.find("This build cannot run GGUF models."), std::string::npos) << text;
    } else if (m["source"] == "Local") {
      EXPECT_EQ(c["status"], "unavailable");
      EXPECT_NE(text.find("No download source is known for this model."), std::string::npos) << text;
      if (m["engine_type"] != "MurmexCore") {
        EXPECT_TRUE(wait_until([&] {
          json now = eval("return document.querySelector('[data-model-id=" + json(id).dump() + "]')?.innerText ?? '';");
          return now.is_string() && now.get<std::string>().find(models_dir + filename) != std::string::npos;
        })) << text;
      }
    } else {
      const bool whisper = id == "small" || id == "medium" || id == "turbo" || id == "large";
      if (whisper) EXPECT_EQ(m["source"], (json{{"HuggingFace", {{"repo_id", kRepo}, {"revision", "main"}}}}));
      else EXPECT_EQ(m["source"]["HuggingFace"]["revision"], "main") << m["source"].dump();
      EXPECT_EQ(c["status"], "downloadable");
    }
    if (c["status"] == "unavailable") {
      ++greyed;
      EXPECT_EQ(c["disabled"], true);
    }
  }
  EXPECT_EQ(greyed, listed.value.size() - 12);  // all but the four Whisper rows and the eight sets
  shot("model-step-all");

  ASSERT_NO_FATAL_FAILURE(click("[data-model-id=\"small\"]"));
  EXPECT_TRUE(card_shows("[data-model-id=\"small\"]", {std::regex(R"(Downloading \d+%)")}))
      << "the card never showed the download's progress\n" << out();
  hub.release(hub_path);
  ASSERT_TRUE(wait_until([&] { return step() == "done"; }, std::chrono::seconds(240))) << out();
  const fs::path cached = dir / "home" / ".cache" / "huggingface" / "hub" / "models--ggerganov--whisper.cpp" / "snapshots" /
                          commit / kFile;
  EXPECT_TRUE(fs::is_symlink(cached)) << cached;
  EXPECT_EQ(orvak::test::read_file(cached), body);
  EXPECT_FALSE(fs::exists(data_dir() / "models" / kFile));
  EXPECT_EQ(control->invoke("main", "get_current_model").value, "small");

  // The shortcut, grabbed once the model step is over, dictates through whisper.cpp.
  ASSERT_TRUE(wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }, std::chrono::seconds(60))) << out();
  orvak::test::X11TextWindow target;
  target.activate();
  auto tap = [&] {
    keys.press(XK_Control_L);
    keys.tap(XK_space);
    keys.release(XK_Control_L);
  };
  tap();
  ASSERT_TRUE(wait_until([&] { return count_of(out(), "recording is ready") > 0; }, std::chrono::seconds(60))) << out();
  mic.play(orvak::test::make_speech("the real engine from the hub", mic.rate()));
  ASSERT_TRUE(mic.wait_played()) << out();
  tap();
  ASSERT_TRUE(wait_until([&] { return !target.text().empty(); }, std::chrono::seconds(120))) << out();
  json entries;
  ASSERT_TRUE(wait_until([&] {
    auto page = control->invoke("main", "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
    entries = page.ok ? page.value["entries"] : json();
    return entries.is_array() && entries.size() == 1;
  })) << entries.dump();
  EXPECT_EQ(entries[0]["transcription_text"], target.text());
}

// A new user's road to the recommended model: the model step's first card is Parakeet V3,
// featured; picking it downloads its four files from its hub repository on 127.0.0.1 (the
// synthetic Parakeet model under the repository's names) into its folder with progress; the
// shortcut then dictates through the in-process Parakeet engine into the focused X window.
TEST_F(MainWindow, FirstRunOffersParakeetV3FirstDownloadsItsSetAndDictatesThroughParakeetByTheShortcut) {
  const std::string id = "parakeet-tdt-0.6b-v3";
  orvak::test::FakeHub hub;
  auto files = orvak::test::serve_synthetic_set(hub, id, std::string(40, '3'));
  // The encoder held after its first bytes until the card shows the download's progress.
  hub.serve_repo_file(files[0].repo_id, "main", files[0].path, files[0].local, std::string(40, '3'), true,
                      {{"faults", {{"hold_after", fs::file_size(files[0].local) / 2}}}});
  extra_env["HF_ENDPOINT"] = hub.url();
  write_profile([](auto& s) {
    s.keyboard_implementation = orvak::settings::KeyboardImplementation::global_shortcut;
    s.shortcut_activation = orvak::settings::ShortcutActivation::toggle;
    s.audio_feedback = false;
    s.mute_while_recording = false;
  });
  orvak::test::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  ASSERT_NO_FATAL_FAILURE(start());

  const std::string card = "[data-onboarding-step=\"model\"] [data-model-id=\"" + id + "\"]";
  ASSERT_TRUE(page_shows("document.querySelector(" + json(card).dump() + ")")) << out();
  json first = eval("const c = document.querySelector('[data-onboarding-step=\"model\"] [data-model-id]');"
                    "return { id: c.dataset.modelId, status: c.dataset.status, featured: c.classList.contains('model-card--featured') };");
  EXPECT_EQ(first, (json{{"id", id}, {"status", "downloadable"}, {"featured", true}}));
  shot("parakeet-model-step");

  ASSERT_NO_FATAL_FAILURE(click(card));
  EXPECT_TRUE(card_shows(card, {std::regex(R"(Downloading \d+%)")})) << "the card never showed the download's progress\n"
                                                                  << out();
  hub.release(orvak::test::FakeHub::resolve_path(files[0].repo_id, "main", files[0].path));
  ASSERT_TRUE(wait_until([&] { return step() == "done"; }, std::chrono::seconds(240))) << out();
  const fs::path folder = data_dir() / "models" / "parakeet-tdt-0.6b-v3-int8";
  for (const auto& f : files) EXPECT_EQ(orvak::test::read_file(folder / f.name), orvak::test::read_file(f.local)) << f.name;
  EXPECT_FALSE(fs::exists(data_dir() / "models" / "parakeet-tdt-0.6b-v3-int8.staging"));
  EXPECT_EQ(control->invoke("main", "get_current_model").value, id);

  ASSERT_TRUE(wait_until([&] { return keys.grabbed_elsewhere(XK_space, ControlMask); }, std::chrono::seconds(60))) << out();
  orvak::test::X11TextWindow target;
  target.activate();
  auto tap = [&] {
    keys.press(XK_Control_L);
    keys.tap(XK_space);
    keys.release(XK_Control_L);
  };
  tap();
  ASSERT_TRUE(wait_until([&] { return count_of(out(), "recording is ready") > 0; }, std::chrono::seconds(60))) << out();
  mic.play(orvak::test::make_speech("the recommended model from the hub", mic.rate()));
  ASSERT_TRUE(mic.wait_played()) << out();
  tap();
  // The synthetic Parakeet model says its one sentence, whatever it hears.
  ASSERT_TRUE(wait_until([&] { return target.text().find("Hello world") != std::string::npos; }, std::chrono::seconds(120)))
      << "typed: \"" << target.text() << "\"\n" << out();
  // The in-process engine loaded the downloaded folder's int8 files.
  EXPECT_NE(out().find("Loading int8 model: " + (folder / "encoder-model.int8.onnx").string()), std::string::npos) << out();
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
