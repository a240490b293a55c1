// Docking: the edge nearest to the dropped overlay's centre and the offset that keeps that
// centre, the settle rule (one thread per drag, acting 300 to about 420 ms after the last
// move), and the panel's saves after settled moves and at a close request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "edge_dock/edge_dock.h"
#include "overlay/overlay.h"
#include "overlay/window_threads.h"
#include "shell/headless_app.h"
#include "tests/support/monitor_info.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace orvak::edge_dock;
using namespace std::chrono_literals;
using orvak::settings::OverlayPosition;
using orvak::shell::MonitorInfo;
using orvak::test::whole_monitor;
using Clock = std::chrono::steady_clock;

TEST(EdgeDock, EdgeAndOffsetOfADrop) {
  const MonitorInfo hd = whole_monitor(0, 0, 1920, 1080);
  struct Case {
    const char* what;
    MonitorInfo m;
    orvak::shell::WindowRect window;
    bool streaming;
    OverlayPosition edge;
    double offset;  // NaN: not checked
  } cases[] = {
      // The centre of a square work area is as far from every edge: the top wins.
      {"square centre", whole_monitor(0, 0, 1000, 1000), {424, 484, 152, 32}, false, OverlayPosition::top, 0.5},
      // Near the right end of the bottom edge: (1834 - 76 - 4) / (1920 - 152 - 8).
      {"bottom, right end", hd, {1758, 1020, 152, 32}, false, OverlayPosition::bottom, 1754.0 / 1760},
      {"bottom-right corner, right nearer", hd, {1894, 984, 32, 152}, false, OverlayPosition::right, 1.0},
      {"left edge, middle", hd, {10, 464, 32, 152}, false, OverlayPosition::left, 0.5},
      {"top edge, start", hd, {0, 0, 152, 32}, false, OverlayPosition::top, 0.0},
      // Streaming: the 344-long pill: (960 - 172 - 4) / (1920 - 344 - 8).
      {"streaming on the bottom", hd, {788, 960, 344, 112}, true, OverlayPosition::bottom, 784.0 / 1568},
      // Scale 2: length 304, margin 8.
      {"scale 2, bottom", whole_monitor(0, 0, 3840, 2160, 2), {1000, 2100, 304, 64}, false, OverlayPosition::bottom,
       (1152.0 - 152 - 8) / (3840 - 304 - 16)},
      {"second monitor", whole_monitor(1920, 0, 1280, 1024), {1920 + 564, 980, 152, 32}, false, OverlayPosition::bottom, 0.5},
  };
  for (const auto& c : cases) {
    const Dock d = dock_target(c.m, c.window, c.streaming, 1.0);
    EXPECT_EQ(d.edge, c.edge) << c.what;
    EXPECT_NEAR(d.offset, c.offset, 1e-9) << c.what;
  }
  // A work area of no extent gives a usable offset, never NaN.
  const Dock flat = dock_target(whole_monitor(0, 0, 0, 0), {0, 0, 10, 10}, false, 1.0);
  EXPECT_GE(flat.offset, 0.0);
  EXPECT_LE(flat.offset, 1.0);
}

TEST(EdgeDock, ADragOfTwoSecondsSettlesOnceAfterItsLastMove) {
  auto slot = std::make_shared<LastMoveSlot>();
  std::atomic<int> actions{0};
  std::atomic<Clock::rep> acted_at{0};
  int threads = 0;
  Clock::time_point last;
  const auto end = Clock::now() + 2s;
  while (Clock::now() < end) {
    last = Clock::now();
    if (note_move(slot, [&] {
          acted_at = Clock::now().time_since_epoch().count();
          ++actions;
        }))
      ++threads;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(orvak::test::wait_until([&] { return actions.load() == 1; }, 10s));
  orvak::overlay::wait_for_window_threads();
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(actions.load(), 1);
  const auto after = Clock::time_point(Clock::duration(acted_at.load())) - last;
  EXPECT_GE(after, 300ms);
  // About 420 ms at most on an idle machine; the bound here leaves room for a loaded one.
  EXPECT_LT(after, 3s);
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_FALSE(slot->last.has_value());  // emptied: the next move starts a new cycle
  }
  EXPECT_TRUE(note_move(slot, [&] { ++actions; }));
  ASSERT_TRUE(orvak::test::wait_until([&] { return actions.load() == 2; }, 10s));
  orvak::overlay::wait_for_window_threads();
}

TEST(EdgeDock, SettleLoopStopsWhenTheSlotWasEmptied) {
  LastMoveSlot slot;
  EXPECT_TRUE(record_move(slot, Clock::now()));
  EXPECT_FALSE(record_move(slot, Clock::now()));
  {
    std::lock_guard lock(slot.mutex);
    slot.last.reset();
  }
  EXPECT_FALSE(wait_until_settled(slot));
  // A move stamped in the future counts as just now: it still settles.
  record_move(slot, Clock::now() + 1h);
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    record_move(slot, Clock::now());
  });
  EXPECT_TRUE(wait_until_settled(slot));
  later.join();
}

TEST(EdgeDock, PanelSavesOnceAfterMovesSettleAndAtOnceOnClose) {
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  std::atomic<int> saves{0};
  app.manage(std::make_shared<PanelWindowFile>(PanelWindowFile{nullptr, [&] { ++saves; }}));
  auto handler = panel_edge_dock_handler(app);
  orvak::shell::WindowEvent resized{orvak::shell::WindowEventKind::resized};
  orvak::shell::WindowEvent moved{orvak::shell::WindowEventKind::moved};
  handler(resized);
  handler(moved);  // within 300 ms of the resize: one save after the last change
  ASSERT_TRUE(orvak::test::wait_until([&] { return saves.load() == 1; }));
  orvak::overlay::wait_for_window_threads();
  EXPECT_EQ(saves.load(), 1);
  handler({orvak::shell::WindowEventKind::close_requested});
  EXPECT_EQ(saves.load(), 2);  // at once, on the caller's thread
  handler({orvak::shell::WindowEventKind::theme_changed});
  EXPECT_EQ(saves.load(), 2);
}

TEST(EdgeDock, OverlayMovesWithoutADragStartDoNothing) {
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  orvak::overlay::OVERLAY_DRAG_PENDING = false;
  auto handler = overlay_edge_dock_handler(app);
  handler({orvak::shell::WindowEventKind::moved});
  std::lock_guard lock(overlay_last_move()->mutex);
  EXPECT_FALSE(overlay_last_move()->last.has_value());
}

TEST(EdgeDock, DockWithoutAPendingDragOrWindowStops) {
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app(dir.path());
  orvak::overlay::OVERLAY_DRAG_PENDING = false;
  dock_recording_overlay(app);
  EXPECT_TRUE(app.events_named("overlay-placement").empty());
  orvak::overlay::OVERLAY_DRAG_PENDING = true;
  dock_recording_overlay(app);  // no overlay window: the flag is taken, nothing else happens
  EXPECT_FALSE(orvak::overlay::OVERLAY_DRAG_PENDING.load());
  EXPECT_TRUE(app.events_named("overlay-placement").empty());
}
