/*
 * Turns an edge and a 0..1 offset into a size and a top-left corner, then applies both to the
 * widget window. widget_size picks the dimensions, widget_origin fits them into the work area, and
 * place_widget_window hands the results to the shell. The size has to be known first, because the
 * free travel along an edge and the position on the right and bottom edges depend on it.
 */
#include "notetaker/widget.h"

#include <algorithm>
#include <cmath>

#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "shell/app_handle.h"

namespace orvak::notetaker {
namespace {

constexpr double kMargin = 4;

bool horizontal(settings::WidgetPosition p) {
  return p == settings::WidgetPosition::bottom || p == settings::WidgetPosition::top;
}

}  // namespace

WidgetSize widget_size(settings::WidgetPosition position, bool expanded) {
  const double length = horizontal(position) ? (expanded ? 160 : 84) : (expanded ? 140 : 76);
  return horizontal(position) ? WidgetSize{length, 26} : WidgetSize{26, length};
}

WidgetOrigin widget_origin(const WidgetArea& a, settings::WidgetPosition position, double offset, WidgetSize s) {
  const double o = std::isfinite(offset) ? std::clamp(offset, 0.0, 1.0) : 0.5;
  // The offset scales only the free travel, so 0 and 1 both keep the margin: 84 wide on an area
  // 1920 wide from x 0, offset 0.5 gives 4 + 1828 * 0.5 = 918. Travel is floored at zero, which
  // holds an oversized widget at the starting margin.
  const double along_x = a.x + kMargin + std::max(a.width - s.width - 2 * kMargin, 0.0) * o;
  const double along_y = a.y + kMargin + std::max(a.height - s.height - 2 * kMargin, 0.0) * o;
  switch (position) {
    case settings::WidgetPosition::bottom: return {along_x, a.y + a.height - s.height - kMargin};
    case settings::WidgetPosition::top: return {along_x, a.y + kMargin};
    case settings::WidgetPosition::left: return {a.x + kMargin, along_y};
    case settings::WidgetPosition::right: return {a.x + a.width - s.width - kMargin, along_y};
  }
  return {along_x, along_y};
}

void place_widget_window(shell::AppHandle& app, settings::WidgetPosition position, double offset, bool expanded) {
  if (!app.has_window(kWidgetLabel)) return;
  const WidgetSize size = widget_size(position, expanded);
  (void)app.set_window_logical_size(kWidgetLabel, static_cast<int>(size.width), static_cast<int>(size.height));
  auto area = overlay::logical_work_area_for_window(app, kWidgetLabel);
  if (!area) return;
  const WidgetOrigin at = widget_origin({area->x, area->y, area->width, area->height}, position, offset, size);
  (void)app.set_window_logical_position(kWidgetLabel, overlay::round_pixels(at.x), overlay::round_pixels(at.y));
}

void reposition_overlay_if_visible(shell::AppHandle& app) {
  if (!app.has_window(overlay::kOverlayLabel)) return;
  auto visible = app.window_is_visible(overlay::kOverlayLabel);
  // A failed visibility query counts as hidden.
  if (visible && *visible) overlay::update_overlay_position(app);
}

}  // namespace orvak::notetaker
