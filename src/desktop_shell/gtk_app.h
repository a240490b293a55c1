#pragma once
// The desktop shell on GTK 3 and WebKitGTK: every window is a GTK window holding one web
// view whose pages come from the embedded asset table through the "orvak" URI scheme. Pages
// call named commands through a script message handler; the commands run off the GTK thread
// and answer the page's promise, at once or later (see command_threads.h). Only pages of the
// application's own origin (orvak://app/) may call them. With ORVAK_TEST_CONTROL set to a
// socket path, the shell also serves the test control channel there (test_control.cpp). GTK
// types stay out of this header so that the modes without a display never see them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::desktop_shell {

struct Asset {
  std::string mime;
  std::string body;
};
// Keyed by absolute path ("/index.html"); "/" is served as "/index.html".
using AssetTable = std::map<std::string, Asset>;

// The window events (close requested, theme changed, page gone, moved, resized) are the
// shell's own (shell/window.h).
using WindowEventKind = shell::WindowEventKind;
using WindowEvent = shell::WindowEvent;
// Called on the main thread for every event of every window. For close_requested the close
// is always prevented; the handler decides what happens instead.
using WindowEventHandler = std::function<void(const std::string& label, const WindowEvent&)>;

struct Monitor {
  double physical_width = 0;
  double physical_height = 0;
  double scale = 1;
};

// A monitor's work area (the part panels leave free), physical pixels, and its scale.
struct WorkArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// One element of the tray menu: a plain item, a check item, a submenu (its children) or a
// separator. `accelerator` is shown beside the text ("Ctrl+Q"); empty for none.
struct TrayMenuItem {
  enum class Kind { item, check, submenu, separator };
  std::string id;
  std::string label;
  Kind kind = Kind::item;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::vector<TrayMenuItem> children;
};

// Where the web views keep their storage (local storage, databases) and their cache, unless
// a window names a folder of its own.
struct WebFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// Every method may be called from any thread. The shell's work happens on the thread that
// created it (the main thread, which runs the event loop): a call from elsewhere is posted
// there and waits for its answer, and gives up only once the shell is shutting down (quit was
// asked for or the shell is being destroyed), so that no thread waits for a loop that no
// longer runs. A call on the main thread runs at once.
class GtkApp final : public shell::AppHandle {
public:
  // Opens the display; the error text when there is none.
  static Result<std::unique_ptr<GtkApp>> create(std::filesystem::path data_dir, AssetTable assets, WebFolders web);
  // On the main thread. Work still queued for the main loop is dropped, commands in flight
  // finish first, and their replies (and every later answer) are dropped with it.
  ~GtkApp() override;

  void emit(std::string_view event, std::string payload_json) override;
  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void run_on_main_thread(std::function<void()> work) override;
  std::filesystem::path app_data_dir() const override;
  Status<> create_window(const shell::WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  Status<> window_op(std::string_view label, shell::WindowOp op) override;
  Status<> set_window_theme(std::string_view label, shell::WindowTheme theme) override;
  Status<> set_window_title(std::string_view label, std::string_view title) override;
  Result<std::vector<shell::MonitorInfo>> monitors() const override;
  std::optional<shell::MonitorInfo> primary_monitor_info() const override;
  std::optional<shell::MonitorInfo> window_monitor(std::string_view label) const override;
  Result<shell::WindowRect> window_outer_rect(std::string_view label) const override;
  Status<> set_window_bounds(std::string_view label, shell::WindowRect bounds) override;
  Status<> raise_window_topmost(std::string_view label) override;
  Status<> set_window_logical_size(std::string_view label, int width, int height) override;
  Status<> set_window_logical_position(std::string_view label, int x, int y) override;
  Status<> show_window_without_focus(std::string_view label) override;
  Result<bool> window_is_visible(std::string_view label) const override;
  // Moved and resized come from the toplevel's configure events.
  Status<> listen_window(std::string_view label, shell::WindowListener listener) override;
  bool is_main_thread() const override;

  void set_window_event_handler(WindowEventHandler handler);
  // Runs `setup` once the event loop has started, then the loop until quit; the exit code.
  int run(std::function<void()> setup);
  // Ends the event loop with `code`.
  void quit(int code);
  // What the application saves before it ends when the session ends it (SIGTERM, SIGINT,
  // SIGHUP) or the display goes away: `finish` runs on a thread of its own (any waits in it
  // bounded by the caller) with the cause's name, and the process ends after it. Without a
  // handler such an end just quits the loop. A second signal while it runs ends the loop at
  // once, and so does `finish` taking longer than `limit`.
  void set_session_end_handler(std::function<void(std::string_view cause)> finish,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True once quit was asked for: work that waits for the user gives up.
  bool quitting() const;

  bool on_main_thread() const;
  // Runs `work` on the main thread and waits for it (at once when called there). False when
  // the shell shut down before the work started; it then never runs.
  bool call_on_main(std::function<void()> work);

  bool system_uses_light_theme() const;
  std::optional<Monitor> primary_monitor() const;
  Status<> set_window_size(std::string_view label, int width, int height);
  Status<> set_window_position(std::string_view label, int x, int y);
  Status<> set_window_keep_above(std::string_view label, bool on_top);
  // Shows the window without giving it the focus.
  Status<> show_window_inactive(std::string_view label);
  // Inner size in logical pixels, and the window's scale factor.
  std::optional<std::pair<int, int>> window_inner_size(std::string_view label) const;
  std::optional<int> window_scale(std::string_view label) const;
  std::optional<WorkArea> primary_work_area() const;
  // The X window id of a realized window (0 when there is none), for X-level work and tests.
  unsigned long x_window_id(std::string_view label) const;
  // Browser-style accelerator keys (reload, find, print, zoom, caret browsing) do nothing in
  // this window's web view.
  Status<> disable_browser_accelerator_keys(std::string_view label);

  // Tray icon. `activate` runs on the main thread when the user activates the icon itself.
  Status<> create_tray(const std::filesystem::path& icon, const std::string& tooltip, std::function<void()> activate);
  Status<> set_tray_icon(const std::filesystem::path& icon);
  Status<> set_tray_visible(bool visible);
  // The indicator's title, which the desktop shows as its tooltip.
  Status<> set_tray_title(const std::string& title);
  void set_tray_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_choice);
  bool has_tray() const;
  // Whether a StatusNotifierWatcher owns its name on the session bus: without one the desktop
  // shows no tray icons at all.
  bool tray_watcher_present() const;

  // What a user does to a window, for tests: the close button; and whether it is shown.
  void request_close(std::string_view label);
  bool window_visible(std::string_view label) const;

  struct Impl;

private:
  GtkApp(std::filesystem::path data_dir, AssetTable assets, WebFolders web);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::desktop_shell
