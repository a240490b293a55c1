/*
 * Turns a pill size into a pixel rectangle on one monitor and moves the overlay window there. The
 * path starts with choosing the monitor under the pointer, then gathers the settings, text size
 * and visible widget into one PlacementInput. The geometry works on that input alone, without
 * asking the shell, and stays in doubles until the end, except that the pill's size is rounded
 * first so that edges line up with the real window. If the widget is in the way, the pill slides
 * along its own edge and does not change edges.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <limits>

#include "clipboard/core/input_simulator.h"
#include "log/log.h"
#include "overlay/log_target.h"
#include "overlay/overlay.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::overlay {
namespace {

using settings::OverlayPosition;

constexpr double kMargin = 4;       // logical, between the pill and the work-area edge
constexpr double kClearance = 8;    // logical, between the pill and the widget
// Absorbs floating-point error, so a slot that exactly touches the margin still counts as fitting.
constexpr double kFitTolerance = 1e-9;

// [0, 1]; a value that is not finite counts as the middle.
double unit_offset(double o) {
  // Tested before the clamp because NaN fails both of clamp's comparisons and would pass through
  // it.
  if (!std::isfinite(o)) return 0.5;
  return std::clamp(o, 0.0, 1.0);
}

bool horizontal(OverlayPosition p) { return p == OverlayPosition::top || p == OverlayPosition::bottom; }

struct Box {
  double left, top, right, bottom;
};

// The union of the collapsed and expanded widget in logical pixels of its own work area.
Box widget_box(const WidgetSpot& w) {
  const bool flat = w.edge == WidgetEdge::bottom || w.edge == WidgetEdge::top;
  const double o = unit_offset(w.offset);
  const LogicalRect& a = w.work_area;
  // Starts inside out, so the first size replaces all four sides through min and max.
  Box box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  const std::pair<double, double> sizes[2] = {flat ? std::pair{84.0, 26.0} : std::pair{26.0, 76.0},
                                              flat ? std::pair{160.0, 26.0} : std::pair{26.0, 140.0}};
  for (auto [bw, bh] : sizes) {
    double x = 0, y = 0;
    if (flat) {
      // The free length is what remains after the widget and both margins; max keeps it from going
      // negative on a narrow area. With width 1920 and offset 0.5, the 84 size spans 918 to 1002
      // and the 160 size 880 to 1040, so the union is 880 to 1040. At offset 0 both start at the
      // margin.
      x = a.x + kMargin + std::max(0.0, a.width - bw - 2 * kMargin) * o;
      y = w.edge == WidgetEdge::top ? a.y + kMargin : a.y + a.height - bh - kMargin;
    } else {
      y = a.y + kMargin + std::max(0.0, a.height - bh - 2 * kMargin) * o;
      x = w.edge == WidgetEdge::left ? a.x + kMargin : a.x + a.width - bw - kMargin;
    }
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    box.right = std::max(box.right, x + bw);
    box.bottom = std::max(box.bottom, y + bh);
  }
  return box;
}

// Slides the pill along its edge out of the widget's way (x for top and bottom, y for left and
// right); unchanged when they do not meet.
void avoid_widget(const PlacementInput& in, double cx, double cy, double m, double& x, double& y) {
  const double s = in.monitor.scale;
  // The caller must have checked that the widget is present.
  Box box = widget_box(*in.widget);
  // The box in the overlay monitor's pixels: its scale, not the widget monitor's.
  box = {box.left * s, box.top * s, box.right * s, box.bottom * s};
  const double ax = in.monitor.work_x, ay = in.monitor.work_y;
  const double ar = ax + in.monitor.work_width, ab = ay + in.monitor.work_height;
  // A widget whose box lies outside this monitor's work area, or merely touches its border, cannot
  // block the pill.
  if (!(box.top < ab && box.bottom > ay && box.right > ax && box.left < ar)) return;
  const double k = kClearance * s;
  // The widget is grown by the clearance on all four sides; a gap of exactly that clearance is no
  // collision.
  const bool collides = x < box.right + k && x + cx > box.left - k && y < box.bottom + k && y + cy > box.top - k;
  if (!collides) return;
  const bool along_x = horizontal(in.position);
  double& p = along_x ? x : y;
  const double c = along_x ? cx : cy;
  const double b0 = along_x ? box.left : box.top, b1 = along_x ? box.right : box.bottom;
  const double lo = (along_x ? ax : ay) + m, hi = (along_x ? ar : ab) - m;
  // The two candidate starts: ending one clearance before the widget, or beginning one clearance
  // after it.
  const double before = b0 - k - c, after = b1 + k;
  // The pill leaves towards the side its centre is already on, and equal centres go after. At
  // scale 1, a 152 pill at 884 against a widget from 880 to 1040 has the same centre, 960, so it
  // moves to 1048.
  const bool before_first = p + c / 2 < (b0 + b1) / 2;
  const double preferred = before_first ? before : after, other = before_first ? after : before;
  auto fits = [&](double q) { return q >= lo - kFitTolerance && q + c <= hi + kFitTolerance; };
  // When neither side has room, staying inside the work area wins over clearing the widget, so the
  // two may overlap. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp does not allow, when the pill is longer than the edge.
  if (fits(preferred)) p = preferred;
  else if (fits(other)) p = other;
  else p = std::clamp(preferred, lo, std::max(lo, hi - c));
}

}  // namespace

int round_pixels(double v) {
  // NaN has to go first, since it would fail both range tests below and reach the cast. Infinities
  // are caught by those tests.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<int>(r);
}

bool is_overlay_notice(std::string_view state) {
  return std::find(std::begin(kOverlayNotices), std::end(kOverlayNotices), state) != std::end(kOverlayNotices);
}

std::pair<double, double> overlay_pill_size(std::string_view state, OverlayPosition position) {
  if (state == "streaming") return {344, 112};
  // A notice is a sentence, lying on every edge.
  if (is_overlay_notice(state)) return kNoticeSize;
  return horizontal(position) ? std::pair{152.0, 32.0} : std::pair{32.0, 152.0};
}

std::string_view position_name(OverlayPosition position) {
  switch (position) {
    case OverlayPosition::top: return "top";
    case OverlayPosition::bottom: return "bottom";
    case OverlayPosition::left: return "left";
    case OverlayPosition::right: return "right";
  }
  // Reached only by a value outside the enumeration.
  return "bottom";
}

shell::WindowRect overlay_bounds(const PlacementInput& in) {
  const double s = in.monitor.scale, t = in.text_scale;
  // Text size and monitor scale multiply: a logical 152 at text scale 1.25 and monitor scale 1.5
  // gives 285 pixels. The minimum of 1 keeps a zero or damaged size from producing an empty
  // window.
  const int cx_px = std::max(1, round_pixels(in.pill_width * t * s));
  const int cy_px = std::max(1, round_pixels(in.pill_height * t * s));
  const double cx = cx_px, cy = cy_px;
  // The margin follows the monitor's scale but not the text size.
  const double m = kMargin * s;
  const double o = unit_offset(in.offset);
  const double ax = in.monitor.work_x, ay = in.monitor.work_y, aw = in.monitor.work_width, ah = in.monitor.work_height;
  double x = 0, y = 0;
  switch (in.position) {
    case OverlayPosition::top:
    case OverlayPosition::bottom:
      // With a work area 2880 wide starting at 0, a 285 pill, margin 6 and offset 0.5, x is 6 +
      // 2583 / 2 = 1297.5, rounded to 1298 on return.
      x = ax + m + std::max(0.0, aw - cx - 2 * m) * o;
      y = in.position == OverlayPosition::top ? ay + m : ay + ah - cy - m;
      break;
    case OverlayPosition::left:
    case OverlayPosition::right:
      y = ay + m + std::max(0.0, ah - cy - 2 * m) * o;
      x = in.position == OverlayPosition::left ? ax + m : ax + aw - cx - m;
      break;
  }
  // Runs on the unrounded position, so rounding happens once, after any slide.
  if (in.widget) avoid_widget(in, cx, cy, m, x, y);
  return shell::WindowRect{round_pixels(x), round_pixels(y), cx_px, cy_px};
}

double clamp_text_scale(double factor) {
  // Caught here because infinity would otherwise become 2.25 instead of the neutral size.
  if (!std::isfinite(factor)) return 1.0;
  return std::min(std::max(factor, 1.0), 2.25);
}

std::optional<shell::MonitorInfo> monitor_containing(const std::vector<shell::MonitorInfo>& monitors, double x,
                                                     double y) {
  // Left and top borders belong to the monitor, right and bottom ones do not, so x = 1920 between
  // two side-by-side monitors matches just the second. A point in a gap matches none.
  for (const auto& m : monitors)
    if (m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height) return m;
  return std::nullopt;
}

// Each failing step, from a missing simulator to a pointer outside the listed monitors, falls
// through to the primary monitor.
std::optional<shell::MonitorInfo> monitor_under_cursor(shell::AppHandle& app) {
  if (auto simulator = app.try_state<clipboard::core::InputSimulatorState>()) {
    std::optional<std::pair<int, int>> pointer;
    {
      // Held only for the query: text delivery may be waiting for it.
      auto lock = simulator->acquire();
      if (lock)
        if (auto at = (*lock)->pointer_position()) pointer = *at;
    }
    if (pointer)
      if (auto list = app.monitors())
        if (auto found = monitor_containing(*list, pointer->first, pointer->second)) return found;
  }
  return app.primary_monitor_info();
}

std::optional<LogicalRect> logical_work_area_for_window(shell::AppHandle& app, std::string_view label) {
  auto logical = [](const shell::MonitorInfo& m) {
    // A scale of zero or less counts as 1, which avoids dividing by zero.
    const double s = m.scale > 0 ? m.scale : 1;
    return LogicalRect{m.work_x / s, m.work_y / s, m.work_width / s, m.work_height / s};
  };
  if (auto m = app.window_monitor(label)) return logical(*m);
  if (auto m = app.window_monitor("main")) return logical(*m);
  if (auto m = app.primary_monitor_info()) return logical(*m);
  return std::nullopt;
}

std::optional<WidgetSpot> visible_widget_spot(shell::AppHandle& app) {
  if (!app.has_window(kWidgetLabel)) return std::nullopt;
  auto visible = app.window_is_visible(kWidgetLabel);
  if (!visible || !*visible) return std::nullopt;  // a failed query counts as not visible
  auto reader = app.try_state<WidgetSettingsReader>();
  // A registered reader may still hold an empty std::function, and calling that would throw.
  if (!reader || !reader->read) return std::nullopt;
  auto area = logical_work_area_for_window(app, kWidgetLabel);
  if (!area) return std::nullopt;
  const auto [edge, offset] = reader->read();
  return WidgetSpot{edge, offset, *area};
}

Status<> place_overlay_window(shell::AppHandle& app, const shell::MonitorInfo& monitor, double width, double height) {
  // One copy serves both edge and offset, so they come from the same settings snapshot.
  const settings::AppSettings s = settings::get_settings(app);
  PlacementInput in;
  in.monitor = monitor;
  in.pill_width = width;
  in.pill_height = height;
  in.text_scale = text_scale_factor();
  in.position = s.overlay_position;
  in.offset = s.overlay_offset;
  in.widget = visible_widget_spot(app);
  const shell::WindowRect bounds = overlay_bounds(in);
  // No handle when the window is missing or not realised; a move that fails after that is the
  // bounds' own failure.
  if (auto handle = app.window_outer_rect(kOverlayLabel); !handle)
    return fail("failed to get overlay window handle: " + handle.error());
  // Reached only once the window has answered the query above, which keeps the two failure
  // messages distinct.
  if (auto placed = app.set_window_bounds(kOverlayLabel, bounds); !placed)
    return fail("failed to set overlay bounds: " + placed.error());
  if (log::enabled(kLogTarget, log::Level::debug))
    log::debug(kLogTarget, "windows overlay bounds: x={} y={} width={} height={} scale={} text_scale={}", bounds.x,
               bounds.y, bounds.width, bounds.height, monitor.scale, in.text_scale);
  return done;
}

Status<> place_overlay_on_cursor_monitor(shell::AppHandle& app, double width, double height) {
  auto monitor = monitor_under_cursor(app);
  // Fails before the window is touched, so the overlay keeps its previous place.
  if (!monitor) return fail("failed to determine the monitor containing the cursor");
  return place_overlay_window(app, *monitor, width, height);
}

}  // namespace orvak::overlay
