#pragma once
// The real `orvak` set up for dictations: a streaming model scripted to a known transcript (on
// the stand-in engine), the test PulseAudio microphone, the overlay style, and helpers that
// read pages, windows and the X server. Each state can be snapshotted by WebKit (transparent
// windows draw black under Xvfb), into $ORVAK_E2E_SCREENSHOTS/<suite> (e2e-screenshots/<suite> of
// the working folder when that is not set).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"

namespace orvak::test {

using namespace std::chrono_literals;

inline constexpr const char* kPill = "recording_overlay";
inline constexpr const char* kCard = "dictation_card";
inline const std::string kFinal = "Streamed words here";

inline nlohmann::json stream_feed(const std::string& committed, const std::string& tentative) {
  return {{"committed", committed}, {"tentative", tentative}, {"committed_changed", true}};
}

class DictationDesktop : public ControlledDesktop {
protected:
  // A streaming model scripted to a known transcript, the test microphone, and the overlay
  // style; `tweak` changes the rest of the settings before the application starts.
  void start_with(settings::OverlayStyle style, const std::function<void(settings::AppSettings&)>& tweak = {}) {
    prepare(style, tweak);
    ASSERT_NO_FATAL_FAILURE(boot());
  }
  // The profile of start_with, without starting the application.
  void prepare(settings::OverlayStyle style, const std::function<void(settings::AppSettings&)>& tweak = {}) {
    nlohmann::json script = {{"capabilities", {{"languages", {"en", "de", "fr"}}, {"supports_streaming", true}}},
                             {"runs", {{{"text", kFinal}}}},
                             {"stream", {{"feeds", {stream_feed("Streamed", " wo"), stream_feed("Streamed words", "")}},
                                         {"finalize", {{"full", kFinal}}}}}};
    write_file(data_dir() / "models" / "live.bin", script.dump());
    {
      shell::HeadlessApp settings_app(data_dir());
      auto s = settings::get_settings(settings_app);
      s.selected_model = "live";
      s.selected_microphone = mic.source_name();
      s.overlay_style = style;
      // The shared audio server's output is the muting tests' (they take its lock one at a time).
      s.mute_while_recording = false;
      if (tweak) tweak(s);
      settings::write_settings(settings_app, s);
    }
  }
  // Starts the application on the profile as it stands (again after stop(), for a restart).
  void boot() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(control->wait_for_page(kPill));
    for (const char* step : {"initialize_input_simulator", "initialize_shortcuts"}) {
      auto done = control->invoke("main", step);
      ASSERT_TRUE(done.ok) << step << ": " << done.error << "\n" << out();
    }
    // The registry learns what the model can do (streaming, languages) from its first load.
    auto loaded = control->invoke("main", "set_active_model", {{"modelId", "live"}});
    ASSERT_TRUE(loaded.ok) << loaded.error << "\n" << out();
    ASSERT_TRUE(wait_until(
        [&] { return control->invoke("main", "get_model_info", {{"modelId", "live"}}).value.value("supports_streaming", false); },
        60s));
  }
  void restart() {
    control.reset();
    stop();
    ASSERT_NO_FATAL_FAILURE(boot());
  }

  nlohmann::json page(const std::string& label, const std::string& body) {
    auto a = control->eval(label, body);
    return a.ok ? a.value : nlohmann::json();
  }
  bool page_true(const std::string& label, const std::string& body, std::chrono::milliseconds deadline = 60s) {
    return wait_until([&] { return page(label, body) == nlohmann::json(true); }, deadline);
  }
  bool visible(const std::string& label) {
    for (const auto& w : control->windows().value)
      if (w.value("label", "") == label) return w.value("visible", false);
    return false;
  }
  void toggle() {
    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(), 0) << second->err();
  }
  void shot(const std::string& label, const std::string& check) {
    const char* root = std::getenv("ORVAK_E2E_SCREENSHOTS");
    std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(root ? root : "e2e-screenshots") / suite);
    std::filesystem::create_directories(folder);
    // Entrances finished (the endless pulses and turns keep running, the meter keeps easing).
    EXPECT_TRUE(page_true(label, R"JS(return document.getAnimations().every(a =>
      !(a instanceof CSSAnimation) || a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);)JS", 5s)) << check;
    auto taken = control->snapshot(label, folder / (check + ".png"));
    EXPECT_TRUE(taken.ok) << check << ": " << taken.error;
  }
  bool logged(const std::string& line) { return out().find(line) != std::string::npos; }

  std::string suite = "dictation_windows";
  PulseMic mic{48000};
};

}  // namespace orvak::test
