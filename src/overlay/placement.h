#pragma once
// Where the recording overlay's pill sits and how big it is: on one edge of a monitor's work
// area, at a fraction of the way along it, grown by the monitor's scale and the desktop's text
// size, moved aside when the notetaker's widget holds the same stretch of the edge. Geometry is
// in physical pixels of the virtual screen unless a size is named logical.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/enums.h"
#include "shell/window.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::overlay {

// The notices the pill shows for a few seconds after a dictation (see show_overlay_notice).
inline constexpr std::string_view kOverlayNotices[] = {
    "disk_full",      "audio_lost",         "nothing_recognized", "transcription_failed",
    "focus_moved",    "ai_timeout",         "ai_provider_error",  "ai_invalid_answer",
    "ai_unreachable", "ai_too_long",        "ai_failed",
};
bool is_overlay_notice(std::string_view state);

// A notice's window in logical pixels, on every edge: room for up to three lines of its text
// in the longest of the interface languages (the page's notice has this size).
inline constexpr std::pair<double, double> kNoticeSize{320, 56};

// (width, height) of the pill in logical pixels: 344 x 112 while streaming, kNoticeSize for a
// notice, else 152 x 32 on the top and bottom edges and 32 x 152 on the left and right ones.
std::pair<double, double> overlay_pill_size(std::string_view state, settings::OverlayPosition position);

// The wire name of an edge ("top", "bottom", "left", "right").
std::string_view position_name(settings::OverlayPosition position);

// A rectangle in logical pixels.
struct LogicalRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The notetaker widget's edge, numbered as the notetaker's own setting (bottom 0 ... right 3).
enum class WidgetEdge : std::uint8_t { bottom, top, left, right };

// Where the notetaker widget sits: its edge and offset, and the logical work area of its monitor.
struct WidgetSpot {
  WidgetEdge edge = WidgetEdge::right;
  double offset = 0.5;
  LogicalRect work_area;
};

inline constexpr std::string_view kWidgetLabel = "notetaker_widget";

// The notetaker widget's edge and offset from the notetaker's settings (a copy taken under its
// settings lock). Registered with the shell by the notetaker service; without it the widget
// is never avoided.
struct WidgetSettingsReader {
  std::function<std::pair<WidgetEdge, double>()> read;
};

// The logical work area (divided by the scale factor) of the monitor that shows the window
// `label`, else of the one that shows "main", else of the primary monitor; nothing when no
// monitor is found.
std::optional<LogicalRect> logical_work_area_for_window(shell::AppHandle& app, std::string_view label);

// The widget's spot when it is to be avoided: the window exists and is visible, the notetaker
// is registered and the widget's monitor is known.
std::optional<WidgetSpot> visible_widget_spot(shell::AppHandle& app);

struct PlacementInput {
  shell::MonitorInfo monitor;  // its work area and scale factor are used
  double pill_width = 0, pill_height = 0;  // logical
  double text_scale = 1;
  settings::OverlayPosition position = settings::OverlayPosition::bottom;
  double offset = 0.5;
  std::optional<WidgetSpot> widget;
};

// Rounds half away from zero into 32 bits: a value past the range saturates, NaN gives 0. No
// double outside the range is ever converted, so a damaged value cannot reach undefined
// behaviour in the conversion.
int round_pixels(double v);

// The pill's rectangle. Every value is rounded half away from zero and saturated into 32 bits
// (NaN gives 0) before it becomes an integer.
shell::WindowRect overlay_bounds(const PlacementInput& in);

// The text size as a factor in [1, 2.25]; 1.0 for a value that is not finite.
double clamp_text_scale(double factor);
// The desktop's text size (GSettings org.gnome.desktop.interface text-scaling-factor), clamped;
// 1.0 when the schema or the key is missing.
double text_scale_factor();

// The monitor under the mouse pointer (read through the shared input simulator, under its
// lock), else the primary monitor, else nothing.
std::optional<shell::MonitorInfo> monitor_under_cursor(shell::AppHandle& app);
// The first monitor, in the given order, whose full rectangle holds the point.
std::optional<shell::MonitorInfo> monitor_containing(const std::vector<shell::MonitorInfo>& monitors, double x,
                                                     double y);

// Computes the pill's rectangle on `monitor` and applies it to the overlay window. Main thread.
// Fails with "failed to get overlay window handle: {}" when the window is not realised or
// not a native window, and "failed to set overlay bounds: {}" when the move fails.
Status<> place_overlay_window(shell::AppHandle& app, const shell::MonitorInfo& monitor, double width, double height);
// The same on the monitor under the cursor; "failed to determine the monitor containing the
// cursor" when there is none.
Status<> place_overlay_on_cursor_monitor(shell::AppHandle& app, double width, double height);

}  // namespace orvak::overlay
