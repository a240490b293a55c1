/*
 * Locates the data and log folders, reports them as text or opens them through the shell's opener,
 * and passes settings, log-level, simulator and shortcut requests on to the modules that do the
 * work. The folder lookups return a Result, which the path commands turn into text and the open
 * commands hand unchecked to open_folder, where a failed lookup and a failed opening each get
 * their own wording. What must be remembered lives in the settings, the log module or the app
 * handle's registered state.
 */
#include "commands/general/general.h"

#include <fmt/format.h>

#include <filesystem>

#include "clipboard/core/input_simulator.h"
#include "log/log.h"
#include "log/outputs.h"
#include "portable/portable.h"
#include "shell/app_handle.h"
#include "shell_services/opener.h"
#include "shortcut/implementation.h"
#include "utils/env_flag.h"
#include "utils/utf8.h"

namespace orvak::commands::general {
namespace {

namespace fs = std::filesystem;

// Paths travel as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path) { return utils::utf8::lossy(path.native()); }

// The portable data folder, else the shell's per-user one.
Result<fs::path> data_dir(shell::AppHandle& app) {
  // A portable folder wins outright: the shell is then not asked for its per-user one.
  if (auto portable = portable::portable_data_dir()) return *portable;
  fs::path dir = app.app_data_dir();
  // An empty path counts as a failure; joined with "recordings" it would otherwise become a path
  // relative to the working directory.
  if (dir.empty()) return fail("the shell knows no data folder for this user");
  return dir;
}

Result<fs::path> log_dir() {
  if (auto dir = portable::log_dir()) return *dir;
  return fail("neither XDG_STATE_HOME nor HOME gives an absolute folder");
}

// Takes the lookup's Result as it is, so callers need no check of their own. Both texts are fmt
// patterns with one placeholder: a data lookup that fails under kNoDataDir gives "Failed to get
// app data directory: the shell knows no data folder for this user".
Status<> open_folder(shell::AppHandle& app, const Result<fs::path>& folder, std::string_view find_error,
                     std::string_view open_error) {
  // The pattern is a parameter, not a compile-time constant, so fmt::runtime is needed, and a
  // pattern that does not fit its argument throws only when it is used.
  if (!folder) return fail(fmt::format(fmt::runtime(find_error), folder.error()));
  auto opener = app.try_state<shell_services::Opener>();
  if (!opener) return fail(fmt::format(fmt::runtime(open_error), "this shell has no opener"));
  if (auto opened = opener->open_folder(path_text(*folder)); !opened)
    return fail(fmt::format(fmt::runtime(open_error), opened.error()));
  return done;
}

constexpr std::string_view kNoDataDir = "Failed to get app data directory: {}";
constexpr std::string_view kNoLogDir = "Failed to get log directory: {}";

}  // namespace

bool is_update_checks_locked() { return utils::updater_disabled_by_env(); }

Result<std::string> get_app_dir_path(shell::AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return fail(fmt::format(fmt::runtime(kNoDataDir), dir.error()));
  return path_text(*dir);
}

Result<settings::AppSettings> get_app_settings(shell::AppHandle& app) { return settings::get_settings(app); }

Result<settings::AppSettings> get_default_settings() { return settings::get_default_settings(); }

Result<std::string> get_log_dir_path(shell::AppHandle&) {
  auto dir = log_dir();
  if (!dir) return fail(fmt::format(fmt::runtime(kNoLogDir), dir.error()));
  return path_text(*dir);
}

Status<> set_log_level(shell::AppHandle& app, settings::LogLevel level) {
  // The enumerator's number serves as a position, so reordering settings::LogLevel would change
  // which level is picked here. The running level switches first, then the choice is stored.
  log::LOG_LEVEL.store(log::log_level_for_position(static_cast<int>(level)));
  settings::update_settings(app, [&](settings::AppSettings& s) { s.log_level = level; });
  return done;
}

Status<> open_recordings_folder(shell::AppHandle& app) {
  auto dir = data_dir(app);
  // A failed lookup skips the join and keeps its error, which open_folder then reports.
  if (dir) {
    fs::path recordings = *dir / "recordings";
    dir = recordings;
  }
  return open_folder(app, dir, kNoDataDir, "Failed to open recordings folder: {}");
}

Status<> open_log_dir(shell::AppHandle& app) {
  return open_folder(app, log_dir(), kNoLogDir, "Failed to open log directory: {}");
}

Status<> open_app_data_dir(shell::AppHandle& app) {
  return open_folder(app, data_dir(app), kNoDataDir, "Failed to open app data directory: {}");
}

bool check_apple_intelligence_available() { return false; }

Status<> initialize_input_simulator(shell::AppHandle& app) {
  // The registered state itself marks the work as done, so after a failed attempt the next call
  // tries again.
  if (app.try_state<clipboard::core::InputSimulatorState>()) {
    log::debug(kLogTarget, "Input simulator already initialized");
    return done;
  }
  // Opening the X display or its XTest extension can fail here; then nothing is registered.
  if (auto created = clipboard::core::initialize_input_simulator(app); !created) return created;
  log::info(kLogTarget, "Input simulator initialized successfully after permission grant");
  return done;
}

std::string get_text_delivery_status(shell::AppHandle& app) { return clipboard::core::text_delivery_status(app); }

Status<> initialize_shortcuts(shell::AppHandle& app) {
  shortcut::initialize_shortcuts(app);
  return done;
}

Result<bool> is_laptop() { return false; }

bool is_portable() { return portable::is_portable(); }

}  // namespace orvak::commands::general
