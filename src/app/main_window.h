#pragma once
// The main window and the one window-event handler of every window.

#include <string>
#include <vector>

#include "settings/enums.h"
#include "shell/window.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::app {

constexpr const char* kMainWindowLabel = "main";

shell::WindowConfig main_window_config(bool portable);

// Unminimize, show and focus the "main" window on the main thread; each failure is logged
// and the next operation still runs. Any thread.
void show_main_window(shell::AppHandle& app);

enum class WindowEventKind { close_requested, theme_changed, page_gone };
// A close request hides the window (never destroys it); the main window, where no tray icon
// leads back to it (tray::tray_leads_back), is minimised instead. A theme change refreshes
// the tray.
// A window that is closed, or whose page is gone, can no longer be recording a shortcut, so
// key recording mode ends and the bindings come back.
void on_window_event(shell::AppHandle& app, const std::string& label, WindowEventKind kind, bool light_theme);

// Gives the "main" window's frame the theme setting (system follows the desktop); nothing when
// there is no main window. Runs on the main thread; a failure is a warning. Any thread.
void apply_window_theme(shell::AppHandle& app, settings::Theme theme);

// The debug list form of labels: ["a", "b"].
std::string debug_list(const std::vector<std::string>& labels);

}  // namespace orvak::app
