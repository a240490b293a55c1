// The main window's size on the primary monitor and the start-up visibility rules.
#include <gtest/gtest.h>

#include <cmath>

#include "app/main_window.h"
#include "app/window_rules.h"
#include "shell/headless_app.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak::app;

// The expected size is 85 percent of the monitor's logical size (physical pixels divided by
// scale), held between 680x570 and 1200x820. 2560x1440 at scale 2 is 1280x720 logical, which gives
// 1088x612.
TEST(MainWindowSize, EightyFivePercentWithinLimits) {
  struct Case {
    MonitorInfo monitor;
    LogicalSize expected;
  };
  // Each side is limited on its own: 1024x768 at 1.25 is 819.2x614.4 logical, so the width stays
  // 696.32 while the height, 522.24, is raised to 570. The minimum also wins over the monitor:
  // 640x480 still yields 680x570, larger than the screen.
  const std::vector<Case> cases = {
      {{1920, 1080, 1.0}, {1200, 820}},       {{3840, 2160, 1.5}, {1200, 820}},
      {{2560, 1440, 2.0}, {1088, 612}},       {{1366, 768, 1.0}, {1161.1, 652.8}},
      {{1024, 768, 1.25}, {696.32, 570}},     {{800, 600, 1.0}, {680, 570}},
      {{640, 480, 1.0}, {680, 570}},          {{1920, 1080, 0.0}, {1200, 820}},  // nonsense scale counts as 1
      {{1920, 1080, NAN}, {1200, 820}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor.physical_width) + "x" + std::to_string(c.monitor.physical_height));
    LogicalSize got = main_window_size(c.monitor);
    // The products are binary fractions (1366 * 0.85 is not exactly 1161.1), so the comparison
    // needs a tolerance.
    EXPECT_NEAR(got.width, c.expected.width, 1e-6);
    EXPECT_NEAR(got.height, c.expected.height, 1e-6);
  }
}

// A machine denial wins over everything. Otherwise the desktop value decides when there is one,
// and the user value counts only while the desktop value is absent: user denied with desktop
// allowed is access, user denied with desktop absent is not.
TEST(MicrophoneConsent, DeniedTable) {
  using C = Consent;
  struct Case {
    C machine, user, desktop;
    bool denied;
  };
  const std::vector<Case> cases = {
      {C::absent, C::absent, C::absent, false}, {C::denied, C::allowed, C::allowed, true},
      {C::absent, C::denied, C::allowed, false}, {C::absent, C::denied, C::absent, true},
      {C::absent, C::allowed, C::denied, true},  {C::allowed, C::allowed, C::allowed, false},
  };
  for (const auto& c : cases) EXPECT_EQ(microphone_access_denied(c.machine, c.user, c.desktop), c.denied);
  EXPECT_EQ(parse_consent("DENY"), C::denied);
  EXPECT_EQ(parse_consent("Allow"), C::allowed);
  // The words match in any of the cases tried here; a word that is neither allow nor deny counts
  // the same as no value.
  EXPECT_EQ(parse_consent("Prompt"), C::absent);
  EXPECT_EQ(parse_consent(std::nullopt), C::absent);
}

// The first expected flag is whether the window shows. The second is true in exactly the rows with
// a downloaded model, the third where microphone access is denied on top of that.
TEST(Visibility, DecisionTable) {
  struct Case {
    const char* name;
    VisibilityInputs in;
    VisibilityDecision expected;
  };
  VisibilityInputs base;
  // Changes a copy of the base inputs, so a row states only what differs from the defaults and no
  // row affects another.
  auto with = [&](auto change) {
    VisibilityInputs v = base;
    change(v);
    return v;
  };
  const std::vector<Case> cases = {
      {"nothing asks to hide", base, {true, false, false}},
      {"--start-hidden with a tray, no model", with([](auto& v) { v.cli_start_hidden = true; }), {false, false, false}},
      {"--start-hidden with --no-tray", with([](auto& v) { v.cli_start_hidden = v.no_tray = true; }),
       {true, false, false}},
      {"setting start_hidden, tray icon off", with([](auto& v) {
         v.setting_start_hidden = true;
         v.show_tray_icon = false;
       }),
       {true, false, false}},
      {"setting start_hidden with a tray", with([](auto& v) { v.setting_start_hidden = true; }), {false, false, false}},
      // A hidden window with no tray host to show the icon would be lost to the user.
      {"--start-hidden, no tray host on the desktop", with([](auto& v) {
         v.cli_start_hidden = true;
         v.tray_host_present = false;
       }),
       {true, false, false}},
      {"setting start_hidden, no tray host on the desktop", with([](auto& v) {
         v.setting_start_hidden = true;
         v.tray_host_present = false;
       }),
       {true, false, false}},
      {"model installed, machine denies, --start-hidden", with([](auto& v) {
         // The denial outranks the request to hide: the window shows although --start-hidden is
         // set and a tray is there.
         v.any_model_downloaded = v.cli_start_hidden = true;
         v.machine = Consent::denied;
       }),
       {true, true, true}},
      {"model installed, machine denies, no hiding", with([](auto& v) {
         v.any_model_downloaded = true;
         v.machine = Consent::denied;
       }),
       {true, true, true}},
      {"model installed, consent fine, --start-hidden", with([](auto& v) {
         // The user value is denied, but the allowed desktop value overrides it, so the microphone
         // counts as available and --start-hidden is obeyed.
         v.any_model_downloaded = v.cli_start_hidden = true;
         v.desktop_apps = Consent::allowed;
         v.user = Consent::denied;
       }),
       {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_visibility(c.in), c.expected);
  }
}

// A close request whose hide fails (here: a shell without the window) leaves no log record.
TEST(WindowClose, AHideThatFailsIsIgnoredQuietly) {
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  app.manage<orvak::tray::TrayHost>(std::make_shared<orvak::test::FakeTrayHost>());
  orvak::test::LogCapture logs;
  for (const char* label : {"main", "recording_overlay", "notetaker_panel"})
    on_window_event(app, label, WindowEventKind::close_requested, false);
  // Joining the records into one string makes a failure print what was logged, not just how much.
  std::string seen;
  for (const auto& r : logs.records()) seen += r.target + ": " + r.message + "\n";
  EXPECT_EQ(seen, "");
}
