// Overlay and floating-window figures (run under a display):
// - the placement computation of the pill, widget avoidance included (target: under 1 µs);
// - from `show_recording_overlay` to the overlay window being mapped on the X server (target:
//   within one 16 ms frame);
// - `create_floating_window` of a new window, from the call until it exists (hidden).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "desktop_shell/gtk_app.h"
#include "floating/floating.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "overlay/window_threads.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

#include <X11/Xlib.h>
// Xlib names its status type with a macro; ours is a type of the same name.
#undef Status

using namespace orvak;
using Clock = std::chrono::steady_clock;

static void BM_OverlayPlacement(benchmark::State& state) {
  overlay::PlacementInput in;
  in.monitor.work_width = 1920;
  in.monitor.work_height = 1040;
  in.monitor.scale = 1.5;
  in.pill_width = 152;
  in.pill_height = 32;
  in.text_scale = 1.25;
  in.position = settings::OverlayPosition::bottom;
  in.offset = 0.5;
  in.widget = overlay::WidgetSpot{overlay::WidgetEdge::bottom, 0.5, {0, 0, 1280, 693}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(in);
    benchmark::DoNotOptimize(overlay::overlay_bounds(in));
  }
}
BENCHMARK(BM_OverlayPlacement);

namespace {

// Runs `body` on a thread of its own while the shell's loop runs on this one.
void with_shell(benchmark::State& state, const std::function<void(desktop_shell::GtkApp&)>& body) {
  test::TempDir dir;
  desktop_shell::AssetTable assets = {{"/src/overlay/index.html", {"text/html", "<p>pill</p>"}},
                                      {"/card.html", {"text/html", "<p>card</p>"}}};
  auto created = desktop_shell::GtkApp::create(dir / "data", std::move(assets), {dir / "data", dir / "cache"});
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  auto app = std::move(created).value();
  std::thread driver;
  app->run([&] {
    driver = std::thread([&] {
      body(*app);
      overlay::wait_for_window_threads();
      app->quit(0);
    });
  });
  driver.join();
}

bool mapped(Display* d, unsigned long xid) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, xid, &attrs) && attrs.map_state == IsViewable;
}

}  // namespace

static void BM_ShowToMapped(benchmark::State& state) {
  with_shell(state, [&](desktop_shell::GtkApp& app) {
    (void)settings::update_settings(app, [](settings::AppSettings& s) { s.overlay_style = settings::OverlayStyle::minimal; });
    if (!app.create_window(overlay::overlay_window_config(settings::OverlayPosition::bottom))) {
      state.SkipWithError("the overlay window could not be built");
      return;
    }
    const unsigned long xid = app.x_window_id(overlay::kOverlayLabel);
    Display* d = XOpenDisplay(nullptr);
    for (auto _ : state) {
      (void)app.window_op(overlay::kOverlayLabel, shell::WindowOp::hide);
      while (mapped(d, xid)) std::this_thread::yield();
      const auto t0 = Clock::now();
      overlay::show_recording_overlay(app, "recording");
      while (!mapped(d, xid)) std::this_thread::yield();
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    XCloseDisplay(d);
  });
}
BENCHMARK(BM_ShowToMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

static void BM_CreateFloatingWindow(benchmark::State& state) {
  with_shell(state, [&](desktop_shell::GtkApp& app) {
    int n = 0;
    for (auto _ : state) {
      const std::string label = "floating_" + std::to_string(n++);
      if (!floating::create_floating_window(app, label, "card.html", 360, 112)) {
        state.SkipWithError("the window could not be built");
        break;
      }
    }
  });
}
BENCHMARK(BM_CreateFloatingWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
