/*
 * Describes the main window, brings it to the front, gives it a theme and reacts to window events.
 * Showing and theming are handed to the main thread and look the window up by label there, just
 * before acting on it. Window events can also reach beyond the window itself, ending a shortcut
 * recording or refreshing the tray. A failed window operation does not stop the steps after it.
 */
#include "app/main_window.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/log_target.h"
#include "tray/tray.h"
#include "log/log.h"
#include "portable/portable.h"
#include "shell/app_handle.h"
#include "shortcut/tilvo_keys_backend.h"

namespace orvak::app {
shell::WindowConfig main_window_config(bool portable) {
  shell::WindowConfig config;
  config.label = kMainWindowLabel;
  config.page = std::string("/");  // moved in: assigning the literal had GCC 12 at -O3 warn of an overlapping copy
  config.title = "Orvak";
  config.width = 680;
  config.height = 570;
  // The minimum equals the starting size, so the window can grow but never shrink below 680 by
  // 570.
  config.min_width = 680;
  config.min_height = 570;
  config.resizable = true;
  config.maximizable = true;
  // The window starts hidden; show_main_window is what makes it visible.
  config.visible = false;
  if (portable)
    config.data_dir = orvak::portable::webview_data_dir();
  return config;
}

// Quotes and backslashes are escaped so that a label's end stays clear: the labels main and a"b
// give ["main", "a\"b"], and no labels give []. Other characters are copied unchanged.
std::string debug_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += "\"";
    for (char c : labels[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "]";
}

void show_main_window(shell::AppHandle& app) {
  // The lambda borrows app, which must therefore live until the main thread has run it.
  app.run_on_main_thread([&app] {
    auto labels = app.window_labels();
    if (std::find(labels.begin(), labels.end(), kMainWindowLabel) == labels.end()) {
      log::error(kLogTarget, "Main window not found. Webview labels: {}", debug_list(labels));
      return;
    }
    if (auto e = app.window_op(kMainWindowLabel, shell::WindowOp::unminimize); !e)
      log::error(kLogTarget, "Failed to unminimize webview window: {}", e.error());
    if (auto e = app.window_op(kMainWindowLabel, shell::WindowOp::show); !e)
      log::error(kLogTarget, "Failed to show webview window: {}", e.error());
    if (auto e = app.window_op(kMainWindowLabel, shell::WindowOp::focus); !e)
      log::error(kLogTarget, "Failed to focus webview window: {}", e.error());
  });
}

void apply_window_theme(shell::AppHandle& app, settings::Theme theme) {
  app.run_on_main_thread([&app, theme] {
    const auto labels = app.window_labels();
    if (std::find(labels.begin(), labels.end(), kMainWindowLabel) == labels.end()) return;
    // A theme that is neither light nor dark falls to system.
    const shell::WindowTheme wanted = theme == settings::Theme::light  ? shell::WindowTheme::light
                                      : theme == settings::Theme::dark ? shell::WindowTheme::dark
                                                                       : shell::WindowTheme::system;
    if (auto applied = app.set_window_theme(kMainWindowLabel, wanted); !applied)
      log::warn("tilvo_app_lib::shortcut", "Failed to apply window theme: {}", applied.error());
  });
}

void on_window_event(shell::AppHandle& app, const std::string& label, WindowEventKind kind, bool light_theme) {
  switch (kind) {
    case WindowEventKind::close_requested:
      if (label == kMainWindowLabel && !tray::tray_leads_back(app)) {
        // Hidden, it could not be found again: the taskbar or dock shows a minimised window.
        static std::atomic<bool> told{false};
        // exchange returns the old value, so the notice is logged on the first such close only,
        // even if two arrive together; the minimising below happens on every one.
        if (!told.exchange(true))
          log::info(kLogTarget, "No tray icon shows on this desktop: closing the main window minimises it instead of hiding it");
        if (auto minimised = app.window_op(label, shell::WindowOp::minimize); !minimised)
          log::warn(kLogTarget, "Failed to minimise window {} on close: {}", label, minimised.error());
      } else {
        // A window that cannot be hidden stays as it was, its close still prevented; there is
        // nothing to tell anyone.
        (void)app.window_op(label, shell::WindowOp::hide);
      }
      // Runs whether or not the window could be hidden or minimised: the close request alone ends
      // the recording.
      shortcut::tilvo_keys::recording_window_closed(app, label);
      break;
    case WindowEventKind::page_gone:
      shortcut::tilvo_keys::recording_window_closed(app, label);
      break;
    case WindowEventKind::theme_changed:
      // The check guards only the log line, the one place light_theme is used; the tray is
      // refreshed either way.
      if (log::enabled(kLogTarget, log::Level::info))
        log::info(kLogTarget, "Theme changed to: {}", light_theme ? "Light" : "Dark");
      tray::sync_tray(app);
      break;
  }
}

}  // namespace orvak::app
