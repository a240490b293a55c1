#pragma once
// The application-level commands of the front end: where the data and log folders are and
// opening them in the file manager, the current and default settings, the log level, facts
// about the machine and the build, and the two initialisations the front end asks for once
// onboarding and permissions allow them (the shared input simulator, the shortcut back end).
// Typed handlers: the command table decodes the page's arguments and calls them; each comment
// names the command. Every one of them runs to completion on the calling thread.

#include <string>

#include "settings/enums.h"
#include "settings/settings.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::commands::general {

inline constexpr std::string_view kLogTarget = "tilvo_app_lib::commands";

// Command "is_update_checks_locked": whether TILVO_DISABLE_UPDATER turned update checks off
// (read once per process).
bool is_update_checks_locked();

// Command "get_app_dir_path": the application data folder (the portable data folder, else the
// per-user one). Error: "Failed to get app data directory: {}".
Result<std::string> get_app_dir_path(shell::AppHandle& app);

// Command "get_app_settings": a fresh read of the stored settings.
Result<settings::AppSettings> get_app_settings(shell::AppHandle& app);

// Command "get_default_settings": the built-in defaults; the stored settings are not read.
Result<settings::AppSettings> get_default_settings();

// Command "get_log_dir_path": the log folder ("logs" in the portable data folder, else the
// per-user log folder). Error: "Failed to get log directory: {}".
Result<std::string> get_log_dir_path(shell::AppHandle& app);

// Command "set_log_level" (argument `level`): the log file and the front-end log output pass
// records up to this level from now on (the console is not affected), and `log_level` is
// stored. Never fails once the argument was decoded.
Status<> set_log_level(shell::AppHandle& app, settings::LogLevel level);

// Command "open_recordings_folder": opens "recordings" in the data folder with the desktop's
// default handler. Errors: "Failed to get app data directory: {}",
// "Failed to open recordings folder: {}".
Status<> open_recordings_folder(shell::AppHandle& app);

// Command "open_log_dir": opens the log folder. Errors: "Failed to get log directory: {}",
// "Failed to open log directory: {}".
Status<> open_log_dir(shell::AppHandle& app);

// Command "open_app_data_dir": opens the data folder. Errors: "Failed to get app data
// directory: {}", "Failed to open app data directory: {}".
Status<> open_app_data_dir(shell::AppHandle& app);

// Command "check_apple_intelligence_available": always false on this platform.
bool check_apple_intelligence_available();

// Command "initialize_input_simulator": creates the shared keyboard simulator once and
// registers it; a second call only logs. Error: the X display or its XTest extension cannot
// be opened (nothing is registered then).
Status<> initialize_input_simulator(shell::AppHandle& app);

// Command "get_text_delivery_status": "ready", "pending", "declined" or "unavailable" (see
// clipboard::core::text_delivery_status), for the paste setting's note.
std::string get_text_delivery_status(shell::AppHandle& app);

// Command "initialize_shortcuts": starts the shortcut back end once (see
// shortcut::initialize_shortcuts); calling it again is safe. Never fails.
Status<> initialize_shortcuts(shell::AppHandle& app);

// Command "is_laptop": always false (there is no laptop detection on this platform).
Result<bool> is_laptop();

// Command "is_portable": true exactly when start-up found portable mode; it never starts the
// detection itself.
bool is_portable();

}  // namespace orvak::commands::general
