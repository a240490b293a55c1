// The real orvak as a native Wayland client of headless sway: a dictation started and stopped
// from the command line is pasted into a native Wayland GTK application through the
// data-control clipboard and the virtual keyboard, and the user's clipboard comes back; the
// recording overlay is a layer surface at the edge of the screen it is set to, and shows again
// after its page's web process ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/wayland/data_control.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/desktop_shell/controlled_desktop.h"
#include "tests/support/private_sway.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/wayland_entry.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvak::test::wait_until;

class WaylandDesktop : public orvak::test::ControlledDesktop {
protected:
  void SetUp() override {
    ControlledDesktop::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sway.start()) << sway.log();
    for (const auto& [name, value] : sway.session_env()) extra_env[name] = value;
    // The recorder's readiness is an actions debug line.
    log_filter = "info,tilvo_app_lib::shell=debug,tilvo_app_lib::actions=debug";
  }
  // Dictation with the stand-in engine's one scripted transcript from the test microphone.
  void set_up_dictation(const std::string& transcript, const std::function<void(orvak::settings::AppSettings&)>& more) {
    orvak::test::write_file(data_dir() / "models" / "scripted.bin", json{{"runs", {{{"text", transcript}}}}}.dump());
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto s = orvak::settings::get_settings(settings_app);
    s.selected_model = "scripted";
    s.selected_microphone = mic.source_name();
    more(s);
    orvak::settings::write_settings(settings_app, s);
  }
  void toggle() {
    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(90s), 0) << second->out() << second->err();
  }
  bool recording_ready() {
    return wait_until([&] { return out().find("Microphone is receiving samples; recording is ready") != std::string::npos; }, 60s);
  }
  orvak::test::PrivateSway sway{dir.path()};
  orvak::test::PulseMic mic{48000};
};

TEST_F(WaylandDesktop, ACommandLineDictationIsPastedIntoANativeApplicationAndTheClipboardComesBack) {
  const std::string transcript = "spoken into a wayland window";
  // The recording overlay is a layer surface here, which never takes the focus from the target.
  set_up_dictation(transcript, [](auto& s) { s.reliable_paste = true; });
  ASSERT_NO_FATAL_FAILURE(start());
  for (const char* step : {"initialize_input_simulator", "initialize_shortcuts"}) {
    auto done = control->invoke("main", step);
    ASSERT_TRUE(done.ok) << step << ": " << done.error << "\n" << out();
  }
  // This desktop has no global-shortcuts service: the page is told so.
  auto status = control->invoke("main", "get_shortcut_service_status");
  EXPECT_EQ(status.value, "wayland_unavailable") << status.error;

  // The user's own copy, from another program, is on the clipboard.
  orvak::test::ScopedEnv session(sway.session_env());
  auto user = orvak::platform::wayland::DataControl::start();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->own("CLIPBOARD", orvak::platform::text_contents("the user's own copy")));

  orvak::test::WaylandEntry target(sway, dir.path());
  ASSERT_TRUE(target.wait_ready()) << target.output();

  toggle();
  ASSERT_TRUE(recording_ready()) << out();
  mic.play(orvak::test::make_speech(transcript, mic.rate()));
  ASSERT_TRUE(mic.wait_played());
  toggle();
  EXPECT_TRUE(wait_until([&] { return target.text() == transcript; }, 90s))
      << "typed: \"" << target.text() << "\"\n" << target.output() << out();
  EXPECT_TRUE(wait_until([&] { return (*user)->read_text("CLIPBOARD") == "the user's own copy"; }, 30s))
      << (*user)->read_text("CLIPBOARD").value_or("<none>");
}

// This desktop gives cancel no key: a dictation is cancelled from the command line (as a key bound
// in the desktop to `orvak --cancel` does) with no error logged, and the log says once why the
// cancel key is missing. A dictation that heard nothing says so in the overlay and the log, and
// nothing is pasted.
TEST_F(WaylandDesktop, CancelComesFromTheCommandLineAndADictationThatHeardNothingSaysSo) {
  set_up_dictation("", [](auto&) {});
  ASSERT_NO_FATAL_FAILURE(start());
  auto done = control->invoke("main", "initialize_shortcuts");
  ASSERT_TRUE(done.ok) << done.error << "\n" << out();
  ASSERT_TRUE(control->wait_for_page("recording_overlay"));
  orvak::test::WaylandEntry target(sway, dir.path());
  ASSERT_TRUE(target.wait_ready()) << target.output();
  const auto from = out().size();
  auto since = [&] { return out().substr(from); };
  auto logged = [&](const std::string& line) { return since().find(line) != std::string::npos; };

  toggle();
  ASSERT_TRUE(recording_ready()) << out();
  auto cancel = launch({"--cancel"});
  EXPECT_EQ(cancel->wait(90s), 0) << cancel->out() << cancel->err();
  ASSERT_TRUE(wait_until([&] { return logged("Operation cancellation completed - returned to idle state"); }, 60s))
      << since();

  const auto ready_before = since().size();
  toggle();
  ASSERT_TRUE(wait_until([&] {
    return since().find("Microphone is receiving samples; recording is ready", ready_before) != std::string::npos;
  }, 60s)) << since();
  mic.play(orvak::test::make_speech("words nobody recognizes", mic.rate()));
  ASSERT_TRUE(mic.wait_played());
  // The page notes each notice it shows, so that a slow look still finds one already gone.
  auto watching = control->eval("recording_overlay",
                                "window.seenNotices = [];"
                                "new MutationObserver(() => {"
                                "  const n = document.querySelector('[data-notice]');"
                                "  if (n) window.seenNotices.push(n.dataset.notice + ': ' + n.textContent);"
                                "}).observe(document.body, {subtree: true, childList: true, characterData: true});"
                                "return true;");
  ASSERT_TRUE(watching.ok) << watching.error;
  toggle();
  auto seen = [&] {
    auto notices = control->eval("recording_overlay", "return window.seenNotices;");
    return notices.ok ? notices.value : json();
  };
  EXPECT_TRUE(wait_until(
      [&] {
        const json notices = seen();
        const json wanted = "nothing_recognized: Nothing was recognized";
        return notices.is_array() && std::find(notices.begin(), notices.end(), wanted) != notices.end();
      },
      90s))
      << seen().dump() << "\n" << since();
  EXPECT_TRUE(logged("The dictation gave no text: nothing was recognized, so nothing is pasted")) << since();
  EXPECT_FALSE(logged("Text ready")) << since();
  EXPECT_EQ(target.text(), "");

  // Two dictations: the missing cancel key is told once, and nothing about it is an error.
  std::string text = since();
  std::size_t told = 0;
  for (auto at = text.find("Cancel has no shortcut in this session"); at != std::string::npos;
       at = text.find("Cancel has no shortcut in this session", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << text;
  EXPECT_EQ(text.find("][ERROR]"), std::string::npos) << text;
}

}  // namespace

namespace {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  long pixels = 0;
};

// Where two pictures of the same output differ; no pixels when they do not.
Box changed_box(const orvak::test::Screenshot& before, const orvak::test::Screenshot& after) {
  Box box{after.width, after.height, 0, 0, 0};
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      if (before.at(x, y) == after.at(x, y)) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  return box;
}

}  // namespace

// The main window on a workspace of its own, out of sight: the output then shows only what
// the overlay adds to it. A layer surface belongs to the output, not to a workspace.
class WaylandOverlay : public WaylandDesktop {
protected:
  void SetUp() override {
    sway.add_config("assign [title=\"^Orvak$\"] workspace 2");
    WaylandDesktop::SetUp();
  }
};

TEST_F(WaylandOverlay, TheRecordingOverlayIsALayerSurfaceAtTheBottomEdge) {
  set_up_dictation("on the edge", [](auto& s) {
    s.overlay_position = orvak::settings::OverlayPosition::bottom;
    s.overlay_offset = 0.5;
  });
  ASSERT_NO_FATAL_FAILURE(start());
  auto before = sway.screenshot();
  ASSERT_TRUE(before) << "the compositor's output could not be read\n" << sway.log();
  ASSERT_EQ(before->width, 1280);
  ASSERT_EQ(before->height, 720);

  toggle();
  ASSERT_TRUE(recording_ready()) << out();
  json overlay;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& w : control->windows().value)
      if (w["label"] == "recording_overlay" && w["visible"] == true) overlay = w;
    return !overlay.is_null();
  }, 30s)) << control->windows().value.dump();
  ASSERT_TRUE(overlay["layer"].is_object()) << "not a layer surface: " << overlay.dump();
  EXPECT_EQ(overlay["layer"]["layer"], "overlay");
  EXPECT_EQ(overlay["layer"]["keyboard"], false);
  EXPECT_EQ(overlay["layer"]["exclusive_zone"], 0);
  EXPECT_NE(std::find(overlay["layer"]["anchors"].begin(), overlay["layer"]["anchors"].end(), "bottom"),
            overlay["layer"]["anchors"].end()) << overlay.dump();

  // What the compositor shows: the 152 x 32 pill 4 pixels above the bottom edge, in the
  // middle of it, and nothing anywhere else. A normal window would have been given the whole
  // output by this tiling compositor.
  const Box pill{564, 684, 716, 716};
  Box drawn;
  const bool seen = wait_until([&] {
    auto now = sway.screenshot();
    if (!now) return false;
    drawn = changed_box(*before, *now);
    return drawn.pixels > 500;
  }, 60s);
  ASSERT_TRUE(seen) << "nothing of the overlay was drawn (" << drawn.pixels << " pixels changed)\n" << out();
  EXPECT_GE(drawn.left, pill.left);
  EXPECT_GE(drawn.top, pill.top);
  EXPECT_LE(drawn.right, pill.right);
  EXPECT_LE(drawn.bottom, pill.bottom);
  // Its lowest drawn row is near the edge, not somewhere above it.
  EXPECT_GE(drawn.bottom, 716 - 8) << drawn.left << "," << drawn.top << " " << drawn.right << "," << drawn.bottom;

  toggle();
  EXPECT_TRUE(wait_until([&] {
    for (const auto& w : control->windows().value)
      if (w["label"] == "recording_overlay") return w["visible"] == false;
    return false;
  }, 90s)) << out();
}

// The pill's page whose web process ends during a dictation is loaded again and shows the
// pill again, and the compositor's output shows it.
TEST_F(WaylandOverlay, APillWhosePageStoppedDuringADictationShowsAgain) {
  set_up_dictation("drawn again", [](auto& s) { s.overlay_position = orvak::settings::OverlayPosition::bottom; });
  ASSERT_NO_FATAL_FAILURE(start());
  auto before = sway.screenshot();
  ASSERT_TRUE(before) << "the compositor's output could not be read\n" << sway.log();
  auto drawn = [&] {
    auto now = sway.screenshot();
    return now && changed_box(*before, *now).pixels > 500;
  };

  toggle();
  ASSERT_TRUE(recording_ready()) << out();
  ASSERT_TRUE(wait_until(drawn, 60s)) << "the pill was not drawn\n" << out();
  ASSERT_TRUE(control->eval("recording_overlay", "window.__before = true; return true;").ok);
  ASSERT_TRUE(control->end_web_process("recording_overlay").ok);
  EXPECT_TRUE(wait_until([&] {
    auto a = control->eval("recording_overlay", "return !window.__before && !!document.querySelector('.pill--compact');");
    return a.ok && a.value == true;
  }, 60s)) << out();
  EXPECT_TRUE(wait_until(drawn, 60s)) << "the output does not show the pill\n" << out();

  toggle();
  EXPECT_TRUE(wait_until([&] {
    for (const auto& w : control->windows().value)
      if (w["label"] == "recording_overlay") return w["visible"] == false;
    return false;
  }, 90s)) << out();
}
