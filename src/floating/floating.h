#pragma once
// The application's auxiliary web-view windows. `create_floating_window` gets or creates a
// small borderless, transparent window that floats above the others and stays out of the
// taskbar (the dictation card, the notetaker popup and widget). `open_live_notes_panel` opens
// the framed, resizable live-notes panel where the user left it, or beside the notetaker widget.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/placement.h"
#include "shell/window.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::floating {

inline constexpr std::string_view kPanelLabel = "notetaker_panel";
inline constexpr std::string_view kPanelPage = "src/notetaker/panel.html";

// The remembered panel geometry of `panel_window.json`, logical pixels.
struct PanelFrame {
  double x = 0, y = 0, w = 0, h = 0;
};

// An object with the keys "x", "y", "w" and "h" in any order (other keys skipped) or an array
// of exactly those four numbers. A missing or repeated key, a value that is not a finite
// number, an array of another length or anything but white space after the value is invalid.
Result<PanelFrame> parse_panel_frame(std::string_view text);

// The remembered geometry when it is plausible and still on a connected monitor: at least
// 300 x 360, a finite size no larger than X11's 32,767, and the point 40 right of and 20 below
// its corner on one monitor's full bounds (in that monitor's logical pixels).
std::optional<overlay::LogicalRect> remembered_panel_geometry(const PanelFrame& frame,
                                                              const std::vector<shell::MonitorInfo>& monitors);
// The panel beside the widget: hugging the right edge of the work area 12 below its top, with
// room for a widget on the right edge.
overlay::LogicalRect default_panel_geometry(const overlay::LogicalRect& work_area, overlay::WidgetEdge widget);

// The properties of the two kinds of window. GTK gives a fixed-size window its content's
// natural size rather than the size asked for, so the floating windows are built resizable
// (they have no frame, so the user has nothing to resize them by).
// `Surface::layer`: a layer surface where the compositor offers them (the notetaker popup and
// widget, which sit at an edge of the screen), see shell::WindowConfig::layer_surface.
enum class Surface : bool { window, layer };
shell::WindowConfig floating_window_config(std::string_view label, std::string_view page, double width, double height,
                                           Surface surface = Surface::window);
// The panel's title is in the interface language `language` (an `app_language` tag; absent
// gives English).
shell::WindowConfig panel_window_config(std::optional<std::string_view> language = std::nullopt);

// The window with `label`, created hidden with the floating properties when it does not exist
// (an existing one is returned unchanged). False when it could not be built (logged as
// "Could not create {}: {}"). Any thread.
bool create_floating_window(shell::AppHandle& app, std::string_view label, std::string_view page, double width,
                            double height, Surface surface = Surface::window);

// Shows the live-notes panel; a new one gets its remembered or default geometry and the
// panel's event handler (saves after moves and resizes, a close hides it). Any thread.
// A new panel is titled in `language` (see panel_window_config).
void open_live_notes_panel(shell::AppHandle& app, overlay::WidgetEdge widget_position,
                           std::optional<std::string_view> language = std::nullopt);

// Keeps an open panel's title in the interface language: a choice of another language
// ("settings-changed" for app_language) retitles it at once. Registered once at start-up.
void follow_interface_language(shell::AppHandle& app);

}  // namespace orvak::floating
