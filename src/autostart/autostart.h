#pragma once
// Launch at login as an XDG autostart entry ("co.kalvorend.orvak.desktop" in the user's
// autostart folder) that starts this executable with no arguments: the installed `orvak` by
// its name, any other copy by its path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::autostart {

class LaunchAtLogin {
public:
  LaunchAtLogin(std::filesystem::path autostart_dir, std::filesystem::path executable);
  // nullopt on success, else a readable error. Disabling when no entry exists succeeds.
  std::optional<std::string> enable() const;
  std::optional<std::string> disable() const;
  bool is_enabled() const;
  std::filesystem::path entry_path() const;

private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
};

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; nullopt without either.
std::optional<std::filesystem::path> user_autostart_dir();

// The entry's Exec command for `executable`: plain "orvak" when the first "orvak" of
// `search_path` (a PATH value) is that very program, as for the installed one, so that the
// entry reads as the menu's launcher does; otherwise the path, quoted as desktop entries
// require (a build tree, a portable copy).
std::string exec_command(const std::filesystem::path& executable, std::string_view search_path);

// The entry's text, its Exec command as above (an empty search path: always the path).
std::string desktop_entry(const std::filesystem::path& executable, std::string_view search_path = {});

// Makes the entry match `enabled` through the registered LaunchAtLogin: nullopt when it does,
// else the failure, which is also logged at warn level.
std::optional<std::string> apply_autostart_setting(shell::AppHandle& app, bool enabled);

}  // namespace orvak::autostart
