/*
 * Turns window events into two settled actions: docking the recording overlay and saving the
 * panel's geometry. Both listeners pass moves to note_move, which runs the action on a settle
 * thread; the overlay's action then hops to the main thread, while the panel's save stays on the
 * settle thread. OVERLAY_DRAG_PENDING ties the overlay steps together: the listener only reads it,
 * and dock_recording_overlay takes it, computes edge and offset with dock_target, stores them and
 * then places the window.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "edge_dock/edge_dock.h"
#include "log/log.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::edge_dock {
namespace {

using settings::OverlayPosition;

constexpr const char* kTarget = "tilvo_app_lib::overlay";
constexpr const char* kPanelLabel = "notetaker_panel";

// A non-finite value, such as 0/0 from a work area without extent, becomes the middle of the edge.
double unit(double v) {
  if (!std::isfinite(v)) return 0.5;
  return std::clamp(v, 0.0, 1.0);
}

void remember_panel(shell::AppHandle& app) {
  // The state may be unregistered and its callback unset; calling an empty std::function would
  // throw.
  if (auto file = app.try_state<PanelWindowFile>(); file && file->remember) file->remember();
}

}  // namespace

Dock dock_target(const shell::MonitorInfo& monitor, shell::WindowRect window, bool streaming, double text_scale) {
  const double ax = monitor.work_x, ay = monitor.work_y, aw = monitor.work_width, ah = monitor.work_height;
  const double s = monitor.scale;
  const double cx = window.x + window.width / 2.0, cy = window.y + window.height / 2.0;
  const double dl = cx - ax, dt = cy - ay, dr = ax + aw - cx, db = ay + ah - cy;
  // On equal distances the earlier of top, bottom, left, right wins.
  OverlayPosition edge = OverlayPosition::top;
  if (db < dt) edge = OverlayPosition::bottom;
  if (dl < std::min(dt, db)) edge = OverlayPosition::left;
  if (dr < std::min({dt, db, dl})) edge = OverlayPosition::right;

  const bool along_x = edge == OverlayPosition::top || edge == OverlayPosition::bottom;
  const auto [pw, ph] = overlay::overlay_pill_size(streaming ? "streaming" : "recording", edge);
  const double extent = along_x ? aw : ah, start = along_x ? ax : ay;
  const double length = (along_x ? pw : ph) * text_scale * s;
  const double centre = along_x ? cx : cy;
  const double m = 4 * s;
  const double f = unit((centre - start) / extent);
  // The offset is the share of the free length before the pill, with margin m kept at both ends.
  // With start 0, extent 1000, length 200, scale 1 and centre 300 it is (300 - 100 - 4) / (1000 -
  // 200 - 8), about 0.247. The floor of 1 keeps the divisor positive when the pill is longer than
  // the edge.
  const double offset = unit((f * extent - length / 2 - m) / std::max(extent - length - 2 * m, 1.0));
  return Dock{edge, offset};
}

shell::WindowListener overlay_edge_dock_handler(shell::AppHandle& app) {
  return [&app](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::moved || !overlay::OVERLAY_DRAG_PENDING.load()) return;
    note_move(overlay_last_move(), [&app] { app.run_on_main_thread([&app] { dock_recording_overlay(app); }); });
  };
}

shell::WindowListener panel_edge_dock_handler(shell::AppHandle& app) {
  return [&app](const shell::WindowEvent& event) {
    switch (event.kind) {
      case shell::WindowEventKind::moved:
      case shell::WindowEventKind::resized:
        note_move(panel_last_move(), [&app] { remember_panel(app); });
        break;
      case shell::WindowEventKind::close_requested:
        // The shell never destroys a window on a close request; the panel only hides.
        remember_panel(app);
        (void)app.window_op(kPanelLabel, shell::WindowOp::hide);
        break;
      default: break;
    }
  };
}

void dock_recording_overlay(shell::AppHandle& app) {
  // Taking the flag in one atomic step lets only one of several queued docks proceed.
  if (!overlay::OVERLAY_DRAG_PENDING.exchange(false)) return;
  if (!app.has_window(overlay::kOverlayLabel)) return;
  std::optional<shell::MonitorInfo> monitor = app.window_monitor(overlay::kOverlayLabel);
  if (!monitor) monitor = overlay::monitor_under_cursor(app);
  if (!monitor) return;
  auto rect = app.window_outer_rect(overlay::kOverlayLabel);
  if (!rect) return;
  // Read once, so that the offset and the placed size are worked out for the same pill.
  const bool streaming = overlay::OVERLAY_STREAMING.load();
  const Dock dock = dock_target(*monitor, *rect, streaming, overlay::text_scale_factor());
  (void)settings::update_settings(app, [&](settings::AppSettings& s) {
    s.overlay_position = dock.edge;
    s.overlay_offset = dock.offset;
  });
  const auto [width, height] = overlay::overlay_pill_size(streaming ? "streaming" : "recording", dock.edge);
  if (auto placed = overlay::place_overlay_window(app, *monitor, width, height); !placed)
    log::error(kTarget, "Failed to dock recording overlay: {}", placed.error());
  // Drops a flag raised since the exchange above, so that moves handled after this point do not
  // start another docking.
  overlay::OVERLAY_DRAG_PENDING.exchange(false);
  app.emit("overlay-placement", nlohmann::json(std::string(overlay::position_name(dock.edge))).dump());
}

}  // namespace orvak::edge_dock
