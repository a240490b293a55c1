#include "autostart/autostart.h"

#include <cstdlib>

#include "log/log.h"
#include "shell/app_handle.h"
#include "utils/atomic_file.h"

namespace orvak::autostart {
namespace {

constexpr const char* kEntryName = "co.kalvorend.orvak.desktop";

// Exec values quote the path and escape ", `, $ and \ inside the quotes; a literal % is
// doubled (field codes).
std::string quoted_exec(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> write_atomically(const std::filesystem::path& path, const std::string& text) {
  utils::AtomicWriteOptions options;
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
  return write_atomically(entry_path(), desktop_entry(executable_));
}

std::optional<std::string> LaunchAtLogin::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return "cannot remove " + entry_path().string() + ": " + ec.message();
  return std::nullopt;
}

bool LaunchAtLogin::is_enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

std::optional<std::filesystem::path> user_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::string desktop_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvak\n"
         "Comment=Orvak - voice typing that understands Hinglish\n"
         "Exec=" + quoted_exec(executable.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void apply_autostart_setting(shell::AppHandle& app, bool enabled) {
  auto service = app.try_state<LaunchAtLogin>();
  std::optional<std::string> failure =
      !service ? std::optional<std::string>("the launch-at-login service is not available")
               : (enabled ? service->enable() : service->disable());
  if (failure && log::enabled("tilvo_app_lib::autostart", log::Level::warn))
    log::warn("tilvo_app_lib::autostart", "Failed to apply autostart setting (enabled={}): {}", enabled, *failure);
}

}  // namespace orvak::autostart
