#pragma once
// The recording widget: a thin bar on one edge of the screen's work area while a meeting
// records, collapsed or expanded, at the spot the settings keep.

#include <functional>

#include "notetaker/settings/notetaker_settings.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::notetaker {

struct WidgetSize {
  double width = 0, height = 0;
};
struct WidgetArea {
  double x = 0, y = 0, width = 0, height = 0;
};
struct WidgetOrigin {
  double x = 0, y = 0;
  bool operator==(const WidgetOrigin&) const = default;
};

inline constexpr const char* kWidgetLabel = "notetaker_widget";
inline constexpr const char* kWidgetPage = "src/notetaker/widget.html";

// 84 x 26 / 26 x 76 collapsed, 160 x 26 / 26 x 140 expanded (horizontal / vertical edge).
WidgetSize widget_size(settings::WidgetPosition position, bool expanded);
// The top-left corner of the widget at its spot, 4 from every edge of the work area; the offset
// is clamped to 0..1 (a value that is not finite is the middle).
WidgetOrigin widget_origin(const WidgetArea& area, settings::WidgetPosition position, double offset, WidgetSize size);

// What the widget's windows module adds to a shown widget (its move handler, the hover
// watcher); registered with the shell beside the notetaker. `shown` runs after every show of
// the widget at a recording start, with whether the window was created by that show.
struct WidgetWindowHooks {
  std::function<void(bool created)> shown;
};

// Sizes and places the widget window when it exists; every failure is silent, and without a
// known monitor the widget keeps its place. Any thread.
void place_widget_window(shell::AppHandle& app, settings::WidgetPosition position, double offset, bool expanded);
// Lets a visible recording overlay move out of the widget's way.
void reposition_overlay_if_visible(shell::AppHandle& app);

}  // namespace orvak::notetaker
