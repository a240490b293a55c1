// The real orvak as a native Wayland client of headless sway: a dictation started and stopped
// from the command line is pasted into a native Wayland GTK application through the
// data-control clipboard and the virtual keyboard, and the user's clipboard comes back.

#include <gtest/gtest.h>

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
  }
  orvak::test::PrivateSway sway{dir.path()};
};

TEST_F(WaylandDesktop, ACommandLineDictationIsPastedIntoANativeApplicationAndTheClipboardComesBack) {
  orvak::test::PulseMic mic{48000};
  const std::string transcript = "spoken into a wayland window";
  orvak::test::write_file(data_dir() / "models" / "scripted.bin", json{{"runs", {{{"text", transcript}}}}}.dump());
  {
    orvak::shell::HeadlessApp settings_app(data_dir());
    auto s = orvak::settings::get_settings(settings_app);
    s.selected_model = "scripted";
    s.selected_microphone = mic.source_name();
    s.reliable_paste = true;
    // Without the layer-shell placement the recording overlay would open as a normal window,
    // which the compositor gives the focus.
    s.overlay_style = orvak::settings::OverlayStyle::none;
    orvak::settings::write_settings(settings_app, s);
  }
  log_filter = "info,tilvo_app_lib::shell=debug,tilvo_app_lib::actions=debug";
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

  auto toggle = [&] {
    auto second = launch({"--toggle-transcription"});
    EXPECT_EQ(second->wait(90s), 0) << second->out() << second->err();
  };
  toggle();
  ASSERT_TRUE(wait_until([&] { return out().find("Microphone is receiving samples; recording is ready") != std::string::npos; }, 60s))
      << out();
  mic.play(orvak::test::make_speech(transcript, mic.rate()));
  ASSERT_TRUE(mic.wait_played());
  toggle();
  EXPECT_TRUE(wait_until([&] { return target.text() == transcript; }, 90s))
      << "typed: \"" << target.text() << "\"\n" << target.output() << out();
  EXPECT_TRUE(wait_until([&] { return (*user)->read_text("CLIPBOARD") == "the user's own copy"; }, 30s))
      << (*user)->read_text("CLIPBOARD").value_or("<none>");
}

}  // namespace
