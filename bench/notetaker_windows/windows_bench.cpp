// The notetaker's windows on the GTK shell (run under a display):
// - the widget's placement rules: its origin on an edge and the nearest edge after a drag;
// - placing the widget window on its edge, from the call until the X server has it there;
// - one popup round trip: from `show_notetaker_popup` until the X server maps it at its corner,
//   then from `dismiss_popup` until it is unmapped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/notetaker_port.h"
#include "desktop_shell/gtk_app.h"
#include "floating/floating.h"
#include "notetaker/notetaker.h"
#include "notetaker/widget.h"
#include "notetaker/windows/windows.h"
#include "overlay/window_threads.h"
#include "tests/support/temp_dir.h"

#include <X11/Xlib.h>
#undef Status

using namespace orvak;
namespace ntw = notetaker::windows;
using notetaker::settings::WidgetPosition;

namespace {

// Both calls only compute, so their results go through DoNotOptimize; otherwise the compiler could
// drop work whose result nothing reads.
void BM_WidgetPlacementRules(benchmark::State& state) {
  const notetaker::WidgetArea area{0, 0, 1920, 1040};
  for (auto _ : state) {
    benchmark::DoNotOptimize(notetaker::widget_origin(area, WidgetPosition::right, 0.4790794979079498,
                                                      notetaker::widget_size(WidgetPosition::right, false)));
    benchmark::DoNotOptimize(ntw::nearest_widget_edge(area, 1484, 960, 48, 180, false));
  }
}
BENCHMARK(BM_WidgetPlacementRules);

// Runs `body` on a thread of its own while the shell's loop runs on this one, with a notetaker
// and its windows registered.
void with_notetaker(benchmark::State& state, const std::function<void(desktop_shell::GtkApp&, notetaker::Notetaker&)>& body) {
  // Declared first so that it is destroyed last, after the app and the notetaker that were given
  // paths inside it.
  test::TempDir dir;
  desktop_shell::AssetTable assets = {{"/src/notetaker/popup.html", {"text/html", "<p>popup</p>"}},
                                      {"/src/notetaker/widget.html", {"text/html", "<p>widget</p>"}}};
  auto created = desktop_shell::GtkApp::create(dir / "data", std::move(assets), {dir / "data", dir / "cache"});
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  auto app = std::move(created).value();
  auto notetaker = notetaker::Notetaker::create(*app, dir / "data");
  if (!notetaker) {
    state.SkipWithError(notetaker.error().c_str());
    return;
  }
  app->manage_once(*notetaker);
  app->manage_once<ntw::WindowPort>(app::make_gtk_notetaker_window_port(*app));
  ntw::register_notetaker_windows(*app, *notetaker);
  std::thread driver;
  app->run([&] {
    driver = std::thread([&] {
      body(*app, **notetaker);
      // Window threads are waited for while the loop still runs; quitting first could leave them
      // with no loop to serve them.
      overlay::wait_for_window_threads();
      app->quit(0);
    });
  });
  driver.join();
}

struct XRect {
  int x = 0, y = 0;
  bool viewable = false;
};

// Returns the default rectangle (0, 0, not viewable) when the attributes cannot be read.
XRect read_rect(Display* d, unsigned long xid) {
  XWindowAttributes attrs{};
  XRect r;
  if (!XGetWindowAttributes(d, xid, &attrs)) return r;
  Window child = 0;
  // The x and y in the attributes are relative to the parent window, which may be a window
  // manager's frame. Translating the window's own corner to the root gives its place on the
  // screen: a window 2 pixels inside a frame at 1870 reads as 1872, not 2.
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
  r.viewable = attrs.map_state == IsViewable;
  return r;
}

// Polls without sleeping, so no sleep interval is added to the measured time. The predicate is
// tested before the clock, and a wait that outlasts five seconds returns false instead of hanging
// the run.
template <class Pred>
bool spin_until(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred())
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

void BM_WidgetPlacedOnItsEdge(benchmark::State& state) {
  with_notetaker(state, [&](desktop_shell::GtkApp& app, notetaker::Notetaker&) {
    if (!floating::create_floating_window(app, notetaker::kWidgetLabel, "src/notetaker/widget.html", 48, 180)) {
      state.SkipWithError("the widget window could not be built");
      return;
    }
    (void)app.show_window_without_focus(notetaker::kWidgetLabel);
    Display* d = XOpenDisplay(nullptr);
    const unsigned long xid = app.x_window_id(notetaker::kWidgetLabel);
    bool left = false;
    for (auto _ : state) {
      // The edge alternates, starting with left, so each iteration asks for a real move and the
      // wait cannot be met by the previous position.
      left = !left;
      const WidgetPosition edge = left ? WidgetPosition::left : WidgetPosition::right;
      notetaker::place_widget_window(app, edge, 0.5, false);
      if (!spin_until([&] {
            XRect r = read_rect(d, xid);
            // The wide gap between the limits tells the sides apart without knowing the exact
            // margin. On a 1920 pixel screen a 48 pixel widget flush right has x = 1872, which
            // passes the right test and fails the left one. The screen must be wide enough for a
            // right-hand x above 1000.
            return left ? r.x < 100 : r.x > 1000;
          })) {
        state.SkipWithError("the widget did not move");
        // Leaves the loop rather than the lambda, so the display connection is still closed.
        break;
      }
    }
    XCloseDisplay(d);
  });
}
// Wall time is used because the move is carried out by the shell's loop and the X server, outside
// the thread being timed.
BENCHMARK(BM_WidgetPlacedOnItsEdge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PopupShowAndDismissRoundTrip(benchmark::State& state) {
  with_notetaker(state, [&](desktop_shell::GtkApp& app, notetaker::Notetaker& n) {
    Display* d = XOpenDisplay(nullptr);
    notetaker::calendar::CalendarEvent event;
    event.id = "standup_20261216T130000Z";
    event.title = "Stand-up";
    for (auto _ : state) {
      ntw::show_notetaker_popup(n, {notetaker::PopupKind::reminder, event, std::nullopt, std::nullopt, std::nullopt});
      // Looked up after each show, then kept for the wait that follows the dismissal, so both
      // waits watch the same window.
      const unsigned long xid = app.x_window_id(ntw::kPopupLabel);
      if (!spin_until([&] { return read_rect(d, xid).viewable; })) {
        state.SkipWithError("the popup was not mapped");
        break;
      }
      ntw::dismiss_popup(n);
      if (!spin_until([&] { return !read_rect(d, xid).viewable; })) {
        state.SkipWithError("the popup stayed mapped");
        break;
      }
    }
    XCloseDisplay(d);
  });
}
BENCHMARK(BM_PopupShowAndDismissRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
