#pragma once
// What a caller says about a window and the operations it can ask for, independent of the
// toolkit that draws it. Sizes are logical pixels.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvak::shell {

struct WindowConfig {
  std::string label;
  std::string page = "/";  // path of the page in the embedded assets
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;      // take the focus when shown first
  bool focusable = true;  // can take the keyboard focus at all
  bool minimizable = true;
  bool sticky = false;    // shown on every workspace
  bool shadow = true;     // the frame's shadow, where the desktop draws one
  // Above every window and placed where asked, where the compositor offers the layer-shell
  // protocol (a Wayland toplevel cannot choose its position); a normal window elsewhere.
  bool layer_surface = false;
  std::optional<std::pair<int, int>> position;  // top-left corner; the window system's choice when absent
  std::optional<std::string> data_dir;  // web-view data folder; the runtime's default when absent
};

// One monitor as the window system reports it, physical pixels of the virtual screen.
struct MonitorInfo {
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // the part panels leave free
  double scale = 1;
};

// A window's outer rectangle, physical pixels.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What a window reports. page_gone: its page stopped existing (its web process ended); the
// window stays. moved and resized carry the new outer position or size, physical pixels.
enum class WindowEventKind { close_requested, theme_changed, page_gone, moved, resized };
struct WindowEvent {
  WindowEventKind kind;
  bool light = false;  // theme_changed: the new system theme is light
  int x = 0, y = 0;            // moved
  int width = 0, height = 0;   // resized
};
using WindowListener = std::function<void(const WindowEvent&)>;


// start_dragging: the user moves the window with the pointer from where it is now (a press
// on a page's drag region).
enum class WindowOp { show, hide, minimize, unminimize, focus, center, start_dragging };

// A window's own theme (its frame): system follows the desktop's preference.
enum class WindowTheme { system, light, dark };

constexpr std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::show: return "show";
    case WindowOp::hide: return "hide";
    case WindowOp::minimize: return "minimize";
    case WindowOp::unminimize: return "unminimize";
    case WindowOp::focus: return "focus";
    case WindowOp::center: return "center";
    case WindowOp::start_dragging: return "start dragging";
  }
  return "?";
}

struct CommandResult {
  bool ok = true;
  std::string json = "null";  // the result, or the error as a JSON string
  static CommandResult success(std::string json) { return {true, std::move(json)}; }
  static CommandResult failure(std::string message);
};

using CommandHandler = std::function<CommandResult(const std::string& args_json)>;
// A shell command that acts on the calling window: it also gets that window's label.
using WindowCommandHandler = std::function<CommandResult(const std::string& args_json, const std::string& window_label)>;

// One call from a page as the shell delivers it: the command's name, its JSON arguments, the
// label of the calling window and the responder, which takes exactly one answer, at once or
// later and from any thread.
struct Invoke {
  std::string name;
  std::string args_json;
  std::string window_label;
  std::function<void(CommandResult)> respond;
};

// The application's dispatcher, installed once before any window exists. It answers true when
// it knows the name (the answer then goes through `respond`, now or later) and false, without
// answering, when it does not.
using InvokeHandler = std::function<bool(Invoke& invoke)>;

}  // namespace orvak::shell
