/*
 * Builds and places the application's extra windows: borderless floating ones kept on top, and the
 * decorated notes panel. Opening the panel creates it hidden, requests its geometry, attaches the
 * edge-dock handler and only then shows it without focus; a panel that already exists is just
 * retitled and shown. The geometry comes from the remembered file if that still fits a monitor,
 * else from the work area of the widget's window. A settings listener retitles an open panel when
 * the interface language changes.
 */
#include "floating/floating.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "edge_dock/edge_dock.h"
#include "log/log.h"
#include "portable/portable.h"
#include "shell/app_handle.h"
#include "tray_i18n/window_titles.h"

namespace orvak::floating {
namespace {

using overlay::LogicalRect;
using overlay::round_pixels;

constexpr const char* kTarget = "tilvo_app_lib::floating";

// These equal the minimum size in panel_window_config. If the window's minimum were lowered alone,
// a panel shrunk below these values would lose its remembered place.
constexpr double kMinRememberedWidth = 300;
constexpr double kMinRememberedHeight = 360;
// X11 keeps window sizes in 16 bits: a larger remembered size can only come from a damaged file.
constexpr double kMaxRememberedSize = 32767;
// Offset from the frame's top left corner to the one point that must lie on a monitor.
constexpr double kProbeX = 40, kProbeY = 20;

// Gives nothing when the file cannot be opened or read; an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The remembered geometry, when the notetaker keeps one and it still fits the monitors.
std::optional<LogicalRect> remembered_geometry(shell::AppHandle& app) {
  auto file = app.try_state<edge_dock::PanelWindowFile>();
  if (!file || !file->path) return std::nullopt;
  auto path = file->path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  auto frame = parse_panel_frame(*text);
  if (!frame) return std::nullopt;
  auto monitors = app.monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  return remembered_panel_geometry(*frame, *monitors);
}

// Both results are ignored, so a refused request does not stop the panel from opening.
void request_geometry(shell::AppHandle& app, const LogicalRect& r) {
  (void)app.set_window_logical_size(kPanelLabel, round_pixels(r.width), round_pixels(r.height));
  (void)app.set_window_logical_position(kPanelLabel, round_pixels(r.x), round_pixels(r.y));
}

// Builds a window unless it exists; a concurrent caller that built it first counts as success.
bool build(shell::AppHandle& app, const shell::WindowConfig& config) {
  if (app.has_window(config.label)) return true;
  if (auto built = app.create_window(config); !built) {
    if (app.has_window(config.label)) return true;
    log::warn(kTarget, "Could not create {}: {}", config.label, built.error());
    return false;
  }
  return true;
}

}  // namespace

// The frame is returned unchanged, not moved or clamped, and only its probe point has to be on a
// monitor. With one monitor 1920 wide at scale 1, x = 1870 passes (probe at 1910) while x = 1880
// fails (probe at 1920).
std::optional<LogicalRect> remembered_panel_geometry(const PanelFrame& f, const std::vector<shell::MonitorInfo>& monitors) {
  // Written so that NaN fails every test: a comparison with NaN is false.
  const bool plausible = f.w >= kMinRememberedWidth && f.h >= kMinRememberedHeight && f.w <= kMaxRememberedSize &&
                         f.h <= kMaxRememberedSize;
  if (!plausible) return std::nullopt;
  const double px = f.x + kProbeX, py = f.y + kProbeY;
  for (const auto& m : monitors) {
    // Monitor values are divided by the scale to match the frame's logical units: 3840 at scale 2
    // is 1920 wide. A scale of zero or less counts as 1, which avoids a division by zero.
    const double s = m.scale > 0 ? m.scale : 1;
    const double left = m.x / s, top = m.y / s, width = m.width / s, height = m.height / s;
    // The right and bottom edges are excluded, so a point on the border of two adjoining monitors
    // belongs to one of them.
    if (left <= px && px < left + width && top <= py && py < top + height) return LogicalRect{f.x, f.y, f.w, f.h};
  }
  return std::nullopt;
}

// Places the panel at the right of the work area, with a wider gap when the widget is on that
// edge. For an area of 1920 by 1080 at 0,0 and a right-hand widget, the width is capped at 360 and
// the height is 1056, so x is 1920 - 42 - 360 = 1518 and y is 12.
LogicalRect default_panel_geometry(const LogicalRect& area, overlay::WidgetEdge widget) {
  const double side = widget == overlay::WidgetEdge::right ? 42 : 12;
  const double width = std::min(std::max(area.width - side - 12, 240.0), 360.0);
  const double height = std::max(area.height - 24, 320.0);
  return LogicalRect{area.x + area.width - side - width, area.y + 12, width, height};
}

shell::WindowConfig floating_window_config(std::string_view label, std::string_view page, double width, double height,
                                           Surface surface) {
  shell::WindowConfig config;
  config.label = std::string(label);
  config.page = std::string(page);
  config.title = "Orvak";
  // A size that rounds to zero or less becomes one pixel.
  config.width = std::max(1, round_pixels(width));
  config.height = std::max(1, round_pixels(height));
  // Not resizable by the user, but built resizable: see the header.
  config.resizable = true;
  config.minimizable = false;
  config.maximizable = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.shadow = false;
  // Built hidden and without focus, so showing the window is left to the caller.
  config.visible = false;
  config.focus = false;
  config.focusable = true;
  config.sticky = true;
  config.layer_surface = surface == Surface::layer;
  config.data_dir = portable::webview_data_dir();
  return config;
}

shell::WindowConfig panel_window_config(std::optional<std::string_view> language) {
  shell::WindowConfig config;
  config.label = std::string(kPanelLabel);
  config.page = std::string(kPanelPage);
  config.title = tray_i18n::live_notes_title_for_locale(language);
  config.width = 360;
  config.height = 640;
  config.min_width = 300;
  config.min_height = 360;
  config.resizable = true;
  config.minimizable = true;
  config.maximizable = true;
  config.decorations = true;
  config.transparent = false;
  config.always_on_top = false;
  config.skip_taskbar = false;
  config.shadow = true;
  // Stays hidden until open_live_notes_panel has requested its geometry, so it does not first
  // appear in another place.
  config.visible = false;
  config.focus = false;
  config.focusable = true;
  config.sticky = false;
  config.data_dir = portable::webview_data_dir();
  return config;
}

bool create_floating_window(shell::AppHandle& app, std::string_view label, std::string_view page, double width,
                            double height, Surface surface) {
  return build(app, floating_window_config(label, page, width, height, surface));
}

void open_live_notes_panel(shell::AppHandle& app, overlay::WidgetEdge widget_position,
                           std::optional<std::string_view> language) {
  if (app.has_window(kPanelLabel)) {
    // An existing panel keeps its place, size and handler; its title follows the interface
    // language, which may have changed since it was built.
    if (auto titled = app.set_window_title(kPanelLabel, tray_i18n::live_notes_title_for_locale(language)); !titled)
      log::warn(kTarget, "Could not retitle {}: {}", kPanelLabel, titled.error());
    (void)app.show_window_without_focus(kPanelLabel);
    return;
  }
  const shell::WindowConfig config = panel_window_config(language);
  if (auto built = app.create_window(config); !built) {
    if (!app.has_window(kPanelLabel)) log::warn(kTarget, "Could not create {}: {}", config.label, built.error());
    return;  // a concurrent caller built it and finishes it
  }
  // With neither a remembered frame nor a work area, the panel keeps the 360 by 640 of its
  // configuration.
  if (auto remembered = remembered_geometry(app)) {
    request_geometry(app, *remembered);
  } else if (auto area = overlay::logical_work_area_for_window(app, overlay::kWidgetLabel)) {
    request_geometry(app, default_panel_geometry(*area, widget_position));
  }
  (void)app.listen_window(kPanelLabel, edge_dock::panel_edge_dock_handler(app));
  (void)app.show_window_without_focus(kPanelLabel);
}

// The listener holds the handle by reference, so the handle must outlive it.
void follow_interface_language(shell::AppHandle& app) {
  app.listen("settings-changed", [&app](const std::string& payload_json) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and is
    // dropped by the next test.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    // The object test must come first, because value() throws on other types. A missing "value"
    // key reads as null and is refused as not a string.
    if (!payload.is_object() || payload.value("setting", "") != "app_language" || !payload["value"].is_string()) return;
    if (!app.has_window(kPanelLabel)) return;
    const std::string language = payload["value"].get<std::string>();
    if (auto titled = app.set_window_title(kPanelLabel, tray_i18n::live_notes_title_for_locale(language)); !titled)
      log::warn(kTarget, "Could not retitle {}: {}", kPanelLabel, titled.error());
  });
}

}  // namespace orvak::floating
