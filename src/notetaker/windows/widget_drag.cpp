// The widget after a drag: the nearest edge, the debounce of the spot saver, and the pointer
// watch that tells the widget's page when the mouse is over it.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "overlay/window_threads.h"
#include "shell/app_handle.h"

namespace orvak::notetaker::windows {
namespace {

using settings::WidgetPosition;

// Must equal the margin widget_origin uses, since the offset computed below is the inverse of that
// placement.
constexpr double kMargin = 4;
constexpr double kSnapSlack = 2;

bool horizontal(WidgetPosition p) { return p == WidgetPosition::bottom || p == WidgetPosition::top; }

}  // namespace

WidgetSpot nearest_widget_edge(const WidgetArea& a, double x, double y, double width, double height, bool expanded) {
  const double cx = x + width / 2, cy = y + height / 2;
  // Distances from the window's centre to the left, top, right and bottom edges; one turns
  // negative once the centre is past that edge.
  const double dl = cx - a.x, dt = cy - a.y, dr = a.x + a.width - cx, db = a.y + a.height - cy;
  WidgetPosition edge = WidgetPosition::top;
  // The strict comparisons settle ties: right needs to beat all three others, and top remains when
  // nothing beats it. With NaN every comparison is false, so the edge is top.
  if (dr < dl && dr < dt && dr < db)
    edge = WidgetPosition::right;
  else if (dl < dt && dl < db)
    edge = WidgetPosition::left;
  else if (db < dt)
    edge = WidgetPosition::bottom;
  const bool along_x = horizontal(edge);
  const double extent = along_x ? a.width : a.height;
  // A centre dragged beyond the area counts as lying on its border. The inner max keeps the upper
  // bound from falling below the lower one, which clamp requires.
  const double c = std::clamp(along_x ? cx - a.x : cy - a.y, 0.0, std::max(extent, 0.0));
  const WidgetSize nominal = widget_size(edge, expanded);
  const double len = along_x ? nominal.width : nominal.height;
  // Undoes widget_origin's arithmetic: a collapsed widget centred at 960 on an edge 1920 long
  // gives (960 - 42 - 4) / (1920 - 84 - 8) = 0.5. The floor of 1 prevents dividing by zero when
  // the widget fills the edge.
  const double offset = (c - len / 2 - kMargin) / std::max(extent - len - 2 * kMargin, 1.0);
  // NaN (a damaged area) is the middle of the edge.
  return WidgetSpot{edge, std::isfinite(offset) ? std::clamp(offset, 0.0, 1.0) : 0.5};
}

bool note_widget_move(WidgetMove& moved, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(moved.mutex);
  // A filled slot means a saver is already waiting, so later moves of the same drag only push its
  // deadline back.
  const bool first = !moved.moved_at.has_value();
  moved.moved_at = now;
  return first;
}

bool widget_drag_settled(WidgetMove& moved, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(moved.mutex);
  // With the last move at 1000 ms, a check at 1240 fails and one at 1300 passes.
  if (moved.moved_at && now < *moved.moved_at + kSettleQuiet) return false;
  // Emptied under the same lock as the check, so a move either delays this saver or finds the slot
  // empty and starts a new one.
  moved.moved_at.reset();
  return true;
}

std::optional<WidgetSpot> settle_widget(Notetaker& notetaker, WindowPort& port) {
  const NotetakerSettings saved = notetaker.settings();
  const bool expanded = notetaker.widget_expanded();
  if (!port.exists(kWidgetLabel)) return std::nullopt;
  auto area = port.work_area(kWidgetLabel);
  if (!area) return std::nullopt;
  auto scale = port.scale(kWidgetLabel);
  auto rect = port.outer_rect(kWidgetLabel);
  if (!scale || !rect) return std::nullopt;
  // Converts physical pixels to logical ones, the unit of the work area and of the widget sizes.
  const double x = rect->x / *scale, y = rect->y / *scale, w = rect->width / *scale, h = rect->height / *scale;
  const WidgetArea wa{area->x, area->y, area->width, area->height};
  const WidgetSpot spot = nearest_widget_edge(wa, x, y, w, h, expanded);
  // Uses the nominal size for the chosen edge rather than the measured one, because crossing from
  // a side edge to top or bottom turns the bar.
  const WidgetOrigin target = widget_origin(wa, spot.position, spot.offset, widget_size(spot.position, expanded));
  if (std::abs(target.x - x) < kSnapSlack && std::abs(target.y - y) < kSnapSlack && spot.position == saved.widget_position)
    return std::nullopt;
  shell::AppHandle& app = notetaker.app();
  // Only the spot changes: a settings save made since the copy above is kept.
  if (auto stored = notetaker.save_widget_spot(spot.position, spot.offset); !stored) {
    // The spot in effect stays the saved one, and the widget goes back to it.
    log::warn(notetaker::kLogTarget, "Notetaker: could not save Glintrail spot: {}", stored.error());
    place_widget_window(app, saved.widget_position, saved.widget_offset, expanded);
    reposition_overlay_if_visible(app);
    return std::nullopt;
  }
  // If this placement raises a move event, the saver it starts finds the widget within kSnapSlack
  // of its target on the saved edge and stops there, so snapping does not repeat itself.
  place_widget_window(app, spot.position, spot.offset, expanded);
  reposition_overlay_if_visible(app);
  app.emit("notetaker-settings-changed", "null");
  return spot;
}

void widget_spot_saver(const std::shared_ptr<WidgetMove>& moved, Notetaker& notetaker, WindowPort& port,
                       const Clock& clock, const std::function<void(std::chrono::milliseconds)>& sleep) {
  // Sleeps before the first check. After a single move at 0 ms the checks fall at about 120, 240
  // and 360 ms, and the third one settles.
  do sleep(kSettlePoll);
  while (!widget_drag_settled(*moved, clock()));
  (void)settle_widget(notetaker, port);
}

shell::WindowListener widget_edge_dock_handler(std::shared_ptr<Notetaker> notetaker) {
  // The listener holds the notetaker weakly, so an attached handler does not keep it alive; moves
  // after its end are ignored.
  std::weak_ptr<Notetaker> weak = notetaker;
  return [weak](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::moved) return;
    auto n = weak.lock();
    if (!n) return;
    const auto& moved = n->widget_moved_at();
    if (!note_widget_move(*moved, std::chrono::steady_clock::now())) return;
    // A window thread: the shell's owner waits for it before letting the shell go.
    const bool started = overlay::start_window_thread([n, moved] {
      auto port = window_port(n->app());
      widget_spot_saver(moved, *n, *port, [] { return std::chrono::steady_clock::now(); },
                        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
    if (!started) {
      // No saver runs: the next move tries again.
      std::lock_guard lock(moved->mutex);
      moved->moved_at.reset();
    }
  };
}

std::optional<bool> widget_hover_step(WindowPort& port, bool& inside) {
  if (!port.exists(kWidgetLabel)) return std::nullopt;
  auto visible = port.visible(kWidgetLabel);
  if (!visible || !*visible) {
    // Forgetting the state means a widget shown again under a resting pointer reports entry anew.
    inside = false;
    return std::nullopt;
  }
  auto at = port.pointer();
  auto rect = port.outer_rect(kWidgetLabel);
  // A failed reading leaves the remembered state alone, so the next good tick compares with the
  // last known one.
  if (!at || !rect) return std::nullopt;
  // Left and top borders count as inside, right and bottom do not: at x 100 and width 26, pointer
  // columns 100 to 125 are inside. Both readings are physical pixels, so no scaling is needed.
  const bool now_inside = at->first >= rect->x && at->first < rect->x + rect->width && at->second >= rect->y &&
                          at->second < rect->y + rect->height;
  if (now_inside == inside) return std::nullopt;
  inside = now_inside;
  return now_inside;
}

void start_widget_hover_watcher(const std::shared_ptr<Notetaker>& notetaker) {
  std::weak_ptr<Notetaker> weak = notetaker;
  std::thread([weak] {
    // Starts as outside, so the first event sent is an entry.
    bool inside = false;
    for (;;) {
      std::this_thread::sleep_for(kSettlePoll);
      // Runs as long as the notetaker does (the life of the process in the application).
      auto n = weak.lock();
      if (!n) return;
      auto port = window_port(n->app());
      if (auto changed = widget_hover_step(*port, inside))
        port->emit_to(kWidgetLabel, "widget-hover", *changed ? "true" : "false");
    }
  }).detach();
}

}  // namespace orvak::notetaker::windows
