// The overlay on the GTK shell under Xvfb, read back from the X server: a show puts the pill
// at its computed rectangle, a hide takes it down 300 ms later, a show within that time keeps
// it up (the page hears "hide-overlay" then "show-overlay"), style none shows and sends
// nothing; after the page's drag start, a move near the right end of the bottom edge docks the
// pill there, while moves without a drag start and the program's own placements never dock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop_shell/gtk_app.h"
#include "edge_dock/edge_dock.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "overlay/window_threads.h"
#include "settings/settings.h"
#include "tests/desktop_shell/give_up.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_property.h"

using namespace orvak;
using namespace std::chrono_literals;
using desktop_shell::GtkApp;
using test::wait_until;

namespace {

// Each report waits for the one before: the shell runs its own commands each on a thread of
// their own, so calls sent at once may be handled in any order.
const char* kPage = R"HTML(<!doctype html><html><body><script>
let reported = Promise.resolve();
const report = (event, payload) => { reported = reported.then(() => orvak.invoke('report', { event, payload })); };
for (const name of ['show-overlay', 'hide-overlay', 'recording-ready', 'overlay-placement', 'marker'])
  orvak.listen(name, e => report(name, e.payload));
report('loaded', null);
</script></body></html>)HTML";

// What the page heard, in order.
struct Heard {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  bool has(const std::string& name) {
    auto n = names();
    return std::find(n.begin(), n.end(), name) != n.end();
  }
  void clear() {
    std::lock_guard lock(mu);
    events.clear();
  }
};

test::X11Rect as_x11(const shell::WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

// Where the pill must be for the stored settings, on the primary monitor (no simulator).
shell::WindowRect expected(GtkApp& app, std::string_view state) {
  const auto s = settings::get_settings(app);
  overlay::PlacementInput in;
  in.monitor = *app.primary_monitor_info();
  auto [w, h] = overlay::overlay_pill_size(state, s.overlay_position);
  in.pill_width = w;
  in.pill_height = h;
  in.text_scale = overlay::text_scale_factor();
  in.position = s.overlay_position;
  in.offset = s.overlay_offset;
  return overlay::overlay_bounds(in);
}

// Moved events of the overlay as the test's own listener sees them (after the dock handler).
struct Moves {
  std::mutex mu;
  std::vector<std::pair<int, int>> at;
  bool saw(int x, int y) {
    std::lock_guard lock(mu);
    return std::find(at.begin(), at.end(), std::pair{x, y}) != at.end();
  }
};

bool slot_empty(const edge_dock::SharedSlot& slot) {
  std::lock_guard lock(slot->mutex);
  return !slot->last.has_value();
}

void drive(GtkApp& app, Heard& heard, Moves& moves) {
  ASSERT_TRUE(wait_until([&] { return heard.has("loaded"); }, 30s)) << "the overlay page did not load";
  const unsigned long xid = app.x_window_id(overlay::kOverlayLabel);
  ASSERT_NE(xid, 0u);
  // The X server's monitors: on Xvfb the work area is the whole monitor.
  auto monitors = app.monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const auto primary = app.primary_monitor_info();
  ASSERT_TRUE(primary);
  EXPECT_GT(primary->width, 0);
  EXPECT_EQ(primary->work_width, primary->width);
  EXPECT_EQ(primary->work_height, primary->height);
  EXPECT_EQ(primary->scale, 1);
  (void)settings::update_settings(app, [](settings::AppSettings& s) {
    s.overlay_style = settings::OverlayStyle::minimal;
    s.overlay_position = settings::OverlayPosition::bottom;
    s.overlay_offset = 0.5;
  });

  // A show: mapped at the computed rectangle.
  overlay::show_recording_overlay(app, "recording");
  const auto want = as_x11(expected(app, "recording"));
  EXPECT_TRUE(wait_until([&] { return test::x11_window_viewable(xid) && test::x11_window_rect(xid) == want; }))
      << "overlay at " << (test::x11_window_rect(xid) ? test::x11_window_rect(xid)->x : -1);
  EXPECT_TRUE(wait_until([&] { return heard.has("show-overlay"); }));

  // A hide: announced at once, done 300 ms later.
  heard.clear();
  const auto hide_at = std::chrono::steady_clock::now();
  overlay::hide_recording_overlay(app);
  ASSERT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
  EXPECT_GE(std::chrono::steady_clock::now() - hide_at, 300ms);
  EXPECT_TRUE(heard.has("hide-overlay"));

  // Hide, then a show within 100 ms: the window stays.
  overlay::show_recording_overlay(app, "recording");
  ASSERT_TRUE(wait_until([&] { return test::x11_window_viewable(xid); }));
  ASSERT_TRUE(wait_until([&] { return heard.has("show-overlay"); }));
  heard.clear();
  {
    test::LogCapture logs;
    overlay::hide_recording_overlay(app);
    overlay::show_recording_overlay(app, "transcribing");
    ASSERT_TRUE(wait_until([&] { return logs.contains("Skipping stale overlay hide"); }));
    overlay::wait_for_window_threads();
    EXPECT_EQ(logs.count("Skipping stale overlay hide: a newer session is showing the overlay"), 1);
  }
  EXPECT_TRUE(test::x11_window_viewable(xid));
  EXPECT_TRUE(wait_until([&] { return heard.names().size() >= 2; }));
  EXPECT_EQ(heard.names(), (std::vector<std::string>{"hide-overlay", "show-overlay"}));

  // Style none: nothing shown, nothing sent (the marker comes after whatever was sent).
  overlay::hide_recording_overlay(app);
  ASSERT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));

  // A show still waiting for a busy main thread, then a hide (the end of a short dictation: the
  // "transcribing" pill is asked for just before the hide): the hide counts that show and the
  // pill goes; it is not taken for a stale hide.
  {
    test::LogCapture logs;
    heard.clear();
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    app.run_on_main_thread([&busy, released] {
      busy.set_value();
      released.wait();
    });
    busy.get_future().wait();
    overlay::show_recording_overlay(app, "transcribing");
    overlay::hide_recording_overlay(app);
    release.set_value();
    ASSERT_TRUE(wait_until([&] { return heard.has("show-overlay") && heard.has("hide-overlay"); }));
    std::promise<void> drained;  // the main thread has run the hide, which started its delay
    app.run_on_main_thread([&drained] { drained.set_value(); });
    drained.get_future().wait();
    overlay::wait_for_window_threads();
    EXPECT_EQ(logs.count("Skipping stale overlay hide: a newer session is showing the overlay"), 0);
    EXPECT_TRUE(wait_until([&] { return !test::x11_window_viewable(xid); }));
  }
  (void)settings::update_settings(app, [](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::none; });
  heard.clear();
  overlay::show_recording_overlay(app, "recording");
  app.emit("marker", "null");
  ASSERT_TRUE(wait_until([&] { return heard.has("marker"); }));
  EXPECT_EQ(heard.names(), std::vector<std::string>{"marker"});
  EXPECT_FALSE(test::x11_window_viewable(xid));

  // A drag near the right end of the bottom edge docks there, offset close to 1.
  (void)settings::update_settings(app, [](settings::AppSettings& s) {
    s.overlay_style = settings::OverlayStyle::minimal;
    s.overlay_position = settings::OverlayPosition::top;
  });
  overlay::show_recording_overlay(app, "recording");
  ASSERT_TRUE(wait_until([&] { return test::x11_window_rect(xid) == as_x11(expected(app, "recording")); }));
  const auto screen = *app.primary_monitor_info();
  heard.clear();
  overlay::overlay_drag_start();
  const int drop_x = static_cast<int>(screen.width) - 152 - 10, drop_y = static_cast<int>(screen.height) - 60;
  ASSERT_TRUE(test::x11_move_window(xid, drop_x, drop_y));
  ASSERT_TRUE(wait_until([&] { return heard.has("overlay-placement"); }));
  auto docked = settings::get_settings(app);
  EXPECT_EQ(docked.overlay_position, settings::OverlayPosition::bottom);
  EXPECT_GT(docked.overlay_offset, 0.97);
  EXPECT_LE(docked.overlay_offset, 1.0);
  EXPECT_TRUE(wait_until([&] { return test::x11_window_rect(xid) == as_x11(expected(app, "recording")); }));
  EXPECT_FALSE(overlay::OVERLAY_DRAG_PENDING.load());

  // A move without a drag start: seen, but no settle thread and no dock.
  ASSERT_TRUE(test::x11_move_window(xid, 100, 100));
  ASSERT_TRUE(wait_until([&] { return moves.saw(100, 100); }));
  EXPECT_TRUE(slot_empty(edge_dock::overlay_last_move()));

  // The program's own placement after a drag start moves the window but never docks it.
  overlay::overlay_drag_start();
  overlay::update_overlay_position(app);
  const auto back = expected(app, "recording");
  ASSERT_TRUE(wait_until([&] { return moves.saw(back.x, back.y); }));
  EXPECT_TRUE(slot_empty(edge_dock::overlay_last_move()));
  EXPECT_FALSE(overlay::OVERLAY_DRAG_PENDING.load());
}

}  // namespace

TEST(OverlayWindow, ShowHideAndDockOnTheXServer) {
  test::TempDir dir;
  // Before the shell: its command thread may still deliver a late report from the page while
  // the shell is being destroyed.
  Heard heard;
  Moves moves;
  auto created = GtkApp::create(dir / "data", {{"/src/overlay/index.html", {"text/html", kPage}}},
                                {dir / "data", dir / "cache"});
  ASSERT_TRUE(created) << created.error();
  auto app = std::move(created).value();
  // Through the application's dispatcher, whose calls run one at a time in arrival order (the
  // shell's own commands run each on a thread of their own), so the page's order is kept.
  app->set_invoke_handler([&](shell::Invoke& call) {
    if (call.name != "report") return false;
    auto j = nlohmann::json::parse(call.args_json);
    {
      std::lock_guard lock(heard.mu);
      heard.events.emplace_back(j["event"].get<std::string>(), j["payload"]);
    }
    call.respond(shell::CommandResult::success("null"));
    return true;
  });
  test::GiveUp give_up(*app, 120);
  std::thread driver;
  const int code = app->run([&] {
    ASSERT_TRUE(app->create_window(overlay::overlay_window_config(settings::OverlayPosition::bottom)));
    ASSERT_TRUE(app->listen_window(overlay::kOverlayLabel, edge_dock::overlay_edge_dock_handler(*app)));
    ASSERT_TRUE(app->listen_window(overlay::kOverlayLabel, [&](const shell::WindowEvent& e) {
      if (e.kind != shell::WindowEventKind::moved) return;
      std::lock_guard lock(moves.mu);
      moves.at.emplace_back(e.x, e.y);
    }));
    driver = std::thread([&] {
      drive(*app, heard, moves);
      overlay::wait_for_window_threads();
      app->quit(0);
    });
  });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(code, 0) << "the test did not finish in time";
}
