#pragma once
// The notetaker's own small windows: the widget snapping to the nearest edge after a drag and
// saving its spot, the pointer watch over the widget, the live-notes panel's remembered
// geometry and its show/hide/toggle commands, and the corner popup with its two commands.
// Window queries and changes go through a `WindowPort` (the shell's windows), so that the
// rules here are plain functions over the port and an injected clock.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notetaker/popup.h"
#include "notetaker/settings/notetaker_settings.h"
#include "notetaker/widget.h"
#include "overlay/placement.h"
#include "shell/window.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::notetaker {
class Notetaker;
struct WidgetMove;
}  // namespace orvak::notetaker

namespace orvak::notetaker::windows {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::notetaker::windows";
inline constexpr const char* kPopupLabel = "notetaker_popup";
inline constexpr const char* kPopupPage = "src/notetaker/popup.html";
inline constexpr double kPopupWidth = 420, kPopupHeight = 64;
inline constexpr const char* kPanelFileName = "panel_window.json";

// What the windows here ask of the shell. Queries answer none when the window is missing or the
// query failed; changes drop their failures. Physical pixels unless named logical.
class WindowPort {
public:
  virtual ~WindowPort() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual std::optional<bool> visible(std::string_view label) = 0;
  virtual std::optional<double> scale(std::string_view label) = 0;
  virtual std::optional<shell::WindowRect> outer_rect(std::string_view label) = 0;
  // The content area's size.
  virtual std::optional<std::pair<double, double>> inner_size(std::string_view label) = 0;
  // The mouse pointer on the virtual screen.
  virtual std::optional<std::pair<int, int>> pointer() = 0;
  // The logical work area of the monitor showing `label`, else "main"'s, else the primary's.
  virtual std::optional<overlay::LogicalRect> work_area(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
};

// The port over the application handle's windows. The pointer comes from the shared input
// simulator; the inner size is the outer one (a shell that knows better registers its own).
class AppWindowPort : public WindowPort {
public:
  explicit AppWindowPort(shell::AppHandle& app) : app_(app) {}
  bool exists(std::string_view label) override;
  std::optional<bool> visible(std::string_view label) override;
  std::optional<double> scale(std::string_view label) override;
  std::optional<shell::WindowRect> outer_rect(std::string_view label) override;
  std::optional<std::pair<double, double>> inner_size(std::string_view label) override;
  std::optional<std::pair<int, int>> pointer() override;
  std::optional<overlay::LogicalRect> work_area(std::string_view label) override;
  void hide(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;

protected:
  shell::AppHandle& app_;
};

// The registered port, else one over the application handle.
std::shared_ptr<WindowPort> window_port(shell::AppHandle& app);

// ---- the widget ----

struct WidgetSpot {
  settings::WidgetPosition position = settings::WidgetPosition::right;
  double offset = 0.5;
  bool operator==(const WidgetSpot&) const = default;
};

// Where a widget at that logical rectangle belongs: the nearest edge of the area (ties prefer
// top, then bottom, then left) and the offset that centres a widget of its nominal length
// (collapsed or expanded) where the window's centre is.
WidgetSpot nearest_widget_edge(const WidgetArea& area, double x, double y, double width, double height, bool expanded);

using Clock = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr auto kSettlePoll = std::chrono::milliseconds(120);
inline constexpr auto kSettleQuiet = std::chrono::milliseconds(300);

// One check of the saver's debounce at `now`: true (and the slot emptied) once 300 ms passed
// since the last move; a reading earlier than the stored move counts as no time passed.
bool widget_drag_settled(WidgetMove& moved, std::chrono::steady_clock::time_point now);

// A move of the widget window: stores `now`; true when no saver was pending (start one).
bool note_widget_move(WidgetMove& moved, std::chrono::steady_clock::time_point now);

// After the drag settled: snaps the widget to its nearest edge, saves the spot and emits
// "notetaker-settings-changed"; nothing when it already sits there (within 2 pixels on its
// saved edge). The spot it moved to, or none when it did nothing.
std::optional<WidgetSpot> settle_widget(Notetaker& notetaker, WindowPort& port);

// The saver thread's body: waits (polling every 120 ms with `sleep`) until the drag settled,
// then `settle_widget`.
void widget_spot_saver(const std::shared_ptr<WidgetMove>& moved, Notetaker& notetaker, WindowPort& port,
                       const Clock& clock, const std::function<void(std::chrono::milliseconds)>& sleep);

// The widget window's event handler: each move is noted and the first of a drag starts a saver
// thread.
shell::WindowListener widget_edge_dock_handler(std::shared_ptr<Notetaker> notetaker);

// One tick of the hover watch: what to emit as "widget-hover" (none: nothing). `inside` is the
// remembered state; a hidden widget forgets it without a word.
std::optional<bool> widget_hover_step(WindowPort& port, bool& inside);
// Starts the hover watch thread: a tick every 120 ms while the notetaker lives. The widget's
// hooks start it once, at the first show.
void start_widget_hover_watcher(const std::shared_ptr<Notetaker>& notetaker);

// ---- the live-notes panel ----

// "<notetaker data folder>/panel_window.json", or none without a registered notetaker.
std::optional<std::filesystem::path> panel_window_path(shell::AppHandle& app);
// {"x":…,"y":…,"w":…,"h":…}: the shortest form that reads back the same, integral values
// keeping ".0".
std::string panel_frame_json(double x, double y, double w, double h);
// Writes the panel's outer position and inner size in logical pixels; silent when the window
// or a reading is missing, a failed write is logged.
void remember_panel_window(shell::AppHandle& app, WindowPort& port);
void hide_live_panel(WindowPort& port);

// ---- the popup ----

// Fills the slot, shows the window 16 in from the work area's bottom-right corner above the
// others without focus, and emits "notetaker-popup".
void show_notetaker_popup(Notetaker& notetaker, PopupPayload payload);
// The started popup for the meeting recording now (title none when nothing records), closing
// itself 6 s after `now_ms`.
void show_started_popup(Notetaker& notetaker, std::int64_t now_ms);
void dismiss_popup(Notetaker& notetaker);
// Hides the window when it exists; the slot is left alone.
void hide_popup_window(shell::AppHandle& app);
// The four operations above for the scheduler, call detection and the calendar starts.
PopupWindows popup_windows();
// The top-left corner of the popup on a logical work area.
std::pair<double, double> popup_origin(const overlay::LogicalRect& area);

// ---- commands ----

Status<> notetaker_show_panel(Notetaker& notetaker);
Status<> notetaker_hide_panel(Notetaker& notetaker);
Status<> notetaker_toggle_panel(Notetaker& notetaker);
Status<> notetaker_widget_expand(Notetaker& notetaker, bool expanded);
// The current popup's JSON, or null.
Result<std::string> notetaker_popup_data(Notetaker& notetaker);
Status<> notetaker_dismiss_popup(Notetaker& notetaker);

// Registers the panel's geometry file and the widget's hooks (move handler, hover watcher) for
// the registered notetaker. Start-up calls it once the notetaker is registered.
void register_notetaker_windows(shell::AppHandle& app, const std::shared_ptr<Notetaker>& notetaker);

}  // namespace orvak::notetaker::windows
