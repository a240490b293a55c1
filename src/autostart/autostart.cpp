/*
 * Writes, removes and looks for one desktop entry in the user's autostart folder.
 * apply_autostart_setting fetches the registered LaunchAtLogin and enables or disables it;
 * enabling creates the folder, renders the entry text and writes it through a temporary file. The
 * presence of the entry is the whole on/off state, so nothing is cached between calls. The Exec
 * line is settled when the entry is written and depends on the PATH at that moment.
 */
#include "autostart/autostart.h"

#include <unistd.h>

#include <cstdlib>

#include "log/log.h"
#include "shell/app_handle.h"
#include "utils/atomic_file.h"

namespace orvak::autostart {
namespace {

constexpr const char* kEntryName = "co.kalvorend.orvak.desktop";
constexpr const char* kProgramName = "orvak";

// Exec values quote the path and escape ", `, $ and \ inside the quotes; a literal % is
// doubled (field codes).
std::string quoted_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    // One percent sign is added here and the character itself on the next line, so /a%b becomes
    // /a%%b.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The PATH's first "orvak", as a shell or the desktop's launcher finds it; relative entries are
// skipped (they name a different program in every working folder).
std::optional<std::filesystem::path> first_on_path(std::string_view search_path) {
  std::size_t start = 0;
  // The last element ends at size(), which puts start one past it and stops the loop: for "/a:/b"
  // start goes 0, 3, 6. Empty elements give an empty path, which is not absolute and is skipped.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::filesystem::path dir{std::string(search_path.substr(start, end - start))};
    start = end + 1;
    if (!dir.is_absolute()) continue;
    std::error_code ec;
    const auto candidate = dir / kProgramName;
    // A directory can carry execute permission too, so that test alone would not be enough.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> write_atomically(const std::filesystem::path& path, const std::string& text) {
  utils::AtomicWriteOptions options;
  // With .tmp at the end, a leftover temporary file is not named like a desktop entry.
  options.temp_name = path.filename().string() + ".tmp";
  auto written = utils::write_file_atomically(path, text, options);
  if (!written) return written.error().text();
  return std::nullopt;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path autostart_dir, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)) {}

std::filesystem::path LaunchAtLogin::entry_path() const { return dir_ / kEntryName; }

std::optional<std::string> LaunchAtLogin::enable() const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_.string() + ": " + ec.message();
  const char* search_path = std::getenv("PATH");
  // An unset PATH becomes an empty search path, which finds no program and so puts the quoted path
  // in the entry.
  return write_atomically(entry_path(), desktop_entry(executable_, search_path ? search_path : ""));
}

std::optional<std::string> LaunchAtLogin::disable() const {
  std::error_code ec;
  // Removing a file that does not exist returns false without setting ec, so disabling twice
  // succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return "cannot remove " + entry_path().string() + ": " + ec.message();
  return std::nullopt;
}

bool LaunchAtLogin::is_enabled() const {
  std::error_code ec;
  // Only the presence of the file counts, not its content; an entry that names another copy of the
  // program also reads as enabled. A failed lookup reads as disabled.
  return std::filesystem::is_regular_file(entry_path(), ec);
}

std::optional<std::filesystem::path> user_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is treated as unset, and the HOME folder is tried next.
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::string exec_command(const std::filesystem::path& executable, std::string_view search_path) {
  if (auto found = first_on_path(search_path)) {
    std::error_code ec;
    // Compares the files themselves, not their spelling, so a symbolic link on the PATH to this
    // executable matches. If the comparison fails, the result is false and the quoted path is
    // used.
    if (std::filesystem::equivalent(*found, executable, ec)) return kProgramName;
  }
  return quoted_exec(executable.string());
}

std::string desktop_entry(const std::filesystem::path& executable, std::string_view search_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvak\n"
         "Comment=Orvak - voice typing that understands Hinglish\n"
         "Exec=" + exec_command(executable, search_path) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> apply_autostart_setting(shell::AppHandle& app, bool enabled) {
  auto service = app.try_state<LaunchAtLogin>();
  std::optional<std::string> failure =
      !service ? std::optional<std::string>("the launch-at-login service is not available")
               : (enabled ? service->enable() : service->disable());
  // The level check affects only the log line; the failure is returned either way.
  if (failure && log::enabled("tilvo_app_lib::autostart", log::Level::warn))
    log::warn("tilvo_app_lib::autostart", "Failed to apply autostart setting (enabled={}): {}", enabled, *failure);
  return failure;
}

}  // namespace orvak::autostart
