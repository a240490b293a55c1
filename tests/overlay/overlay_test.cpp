// The overlay's bookkeeping on a shell without a display: style none sends nothing, a missing
// window turns show and hide into no-ops, the flags follow the shows, the readiness reaches
// only the overlay, and a re-placement names its edge even when it cannot place the pill.
#include <gtest/gtest.h>

#include "overlay/overlay.h"
#include "overlay/window_threads.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak::overlay;
using orvak::settings::OverlayPosition;
using orvak::settings::OverlayStyle;

namespace {

// Events and settings belong to the app and start afresh with each test, whereas the overlay's
// flags and session counter are globals that outlive it.
class OverlayState : public ::testing::Test {
protected:
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app{dir.path()};
  void SetUp() override {
    // Reset before each test, or a flag or session count left by an earlier one would decide the
    // outcome of the next.
    OVERLAY_STREAMING = false;
    OVERLAY_DRAG_PENDING = false;
    OVERLAY_SESSION = 0;
  }
  // The delayed hides hold the shell: they end before it does.
  void TearDown() override { wait_for_window_threads(); }
  // Goes through the app's settings, where the overlay code finds its style and edge, so call it
  // before the show or placement it is meant to affect.
  void style(OverlayStyle s, OverlayPosition p = OverlayPosition::bottom) {
    (void)orvak::settings::update_settings(app, [&](orvak::settings::AppSettings& a) {
      a.overlay_style = s;
      a.overlay_position = p;
    });
  }
  size_t count(std::string_view event) { return app.events_named(event).size(); }
};

}  // namespace

TEST_F(OverlayState, StyleNoneShowsAndSendsNothingButAHideIsStillAnnounced) {
  app.add_window_label(std::string(kOverlayLabel));
  style(OverlayStyle::none);
  // Set to true beforehand so that a show which rewrote the flag would be noticed.
  OVERLAY_STREAMING = true;
  show_recording_overlay(app, "recording");
  EXPECT_EQ(count("show-overlay"), 0u);
  EXPECT_TRUE(OVERLAY_STREAMING.load());  // untouched
  EXPECT_EQ(OVERLAY_SESSION.load(), 0u);
  hide_recording_overlay(app);
  EXPECT_EQ(count("hide-overlay"), 1u);
}

// The style is one that does show the overlay, so the silence can only come from the label that
// was never added. A show that finds no window does not count as a session either.
TEST_F(OverlayState, WithoutTheWindowShowAndHideDoNothing) {
  style(OverlayStyle::minimal);
  show_recording_overlay(app, "recording");
  hide_recording_overlay(app);
  reposition_recording_overlay(app);
  for (const char* event : {"show-overlay", "hide-overlay", "overlay-placement"}) EXPECT_EQ(count(event), 0u) << event;
  EXPECT_EQ(OVERLAY_SESSION.load(), 0u);
}

// The streaming flag follows the state named by the latest show, and the session number goes up by
// one with each show, reaching 2 here.
TEST_F(OverlayState, ShowsSetTheFlagsAndCountTheSession) {
  app.add_window_label(std::string(kOverlayLabel));
  style(OverlayStyle::live);
  orvak::test::LogCapture logs;
  show_recording_overlay(app, "streaming");
  EXPECT_TRUE(OVERLAY_STREAMING.load());
  overlay_drag_start();
  EXPECT_TRUE(OVERLAY_DRAG_PENDING.load());
  show_recording_overlay(app, "transcribing");  // a show takes the drag over
  EXPECT_FALSE(OVERLAY_STREAMING.load());
  EXPECT_FALSE(OVERLAY_DRAG_PENDING.load());
  EXPECT_EQ(OVERLAY_SESSION.load(), 2u);
  auto shows = app.events_named("show-overlay");
  ASSERT_EQ(shows.size(), 2u);
  // Payloads are JSON text, so the state arrives with its quotes.
  EXPECT_EQ(shows[0].payload_json, "\"streaming\"");
  EXPECT_EQ(shows[1].payload_json, "\"transcribing\"");
  // No monitor in this shell: both placements of each show fail and are logged.
  EXPECT_EQ(logs.count("Failed to place recording overlay: failed to determine the monitor containing the cursor"), 2);
  EXPECT_EQ(logs.count("Failed to re-assert recording overlay position: failed to determine the monitor"), 2);
}

// A re-placement also ends a pending drag, and it does so even though the window could not be
// placed.
TEST_F(OverlayState, ReplacementNamesTheEdgeEvenWhenPlacingFails) {
  app.add_window_label(std::string(kOverlayLabel));
  style(OverlayStyle::minimal, OverlayPosition::left);
  orvak::test::LogCapture logs;
  overlay_drag_start();
  update_overlay_position(app);
  EXPECT_FALSE(OVERLAY_DRAG_PENDING.load());
  auto placed = app.events_named("overlay-placement");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].payload_json, "\"left\"");
  EXPECT_TRUE(logs.contains("Failed to update recording overlay position: failed to determine the monitor containing the cursor"));
}

// A second window is registered so that sending to the wrong one would show up in the label check.
TEST_F(OverlayState, ReadinessReachesOnlyTheOverlay) {
  app.add_window_label("main");
  app.add_window_label(std::string(kOverlayLabel));
  emit_recording_ready(app);
  auto ready = app.events_named("recording-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].window_label, kOverlayLabel);
  EXPECT_EQ(ready[0].payload_json, "null");
}

// The long side of 152 runs along the edge, so width and height swap between the top and the
// right. The window starts hidden and without focus.
TEST_F(OverlayState, WindowConfigFollowsTheEdge) {
  auto flat = overlay_window_config(OverlayPosition::top);
  EXPECT_EQ(flat.label, "recording_overlay");
  EXPECT_EQ(flat.page, "src/overlay/index.html");
  EXPECT_EQ(flat.title, "Recording");
  EXPECT_EQ(flat.width, 152);
  EXPECT_EQ(flat.height, 32);
  EXPECT_FALSE(flat.visible);
  EXPECT_FALSE(flat.focus);
  auto upright = overlay_window_config(OverlayPosition::right);
  EXPECT_EQ(upright.width, 32);
  EXPECT_EQ(upright.height, 152);
}
