#pragma once
// What start-up and the window handlers need of the tray icon. The GTK shell provides it;
// tests give their own. Registered with the application state under TrayHost.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::app {

struct TrayMenuEntry {
  std::string id;
  std::string label;
};

class TrayHost {
public:
  virtual ~TrayHost() = default;
  virtual bool system_uses_light_theme() = 0;
  virtual Status<> create_tray(const std::filesystem::path& icon, const std::string& tooltip,
                               std::function<void()> activate) = 0;
  virtual Status<> set_tray_icon(const std::filesystem::path& icon) = 0;
  virtual Status<> set_tray_visible(bool visible) = 0;
  virtual void set_tray_menu(std::vector<TrayMenuEntry> entries, std::function<void(const std::string&)> choice) = 0;
  // Whether a monitor exists to place windows on.
  virtual bool has_monitor() = 0;
  // Ends the application's event loop.
  virtual void quit() = 0;
};

// The tray's shared state; the tray menu fills it as it grows.
struct TrayState {};

constexpr const char* kTrayTooltip = "Orvak v0.1.6";

// The idle icon for the current theme: the dark image on a light theme.
std::string tray_idle_icon(bool light_theme);

// Brings icon and menu in line with the application's state. For now the state is always
// idle and the menu holds the entries that exist so far.
void sync_tray(shell::AppHandle& app);
// The tray's "Quit": stops a meeting being recorded, then ends the event loop.
void quit_from_tray(shell::AppHandle& app, TrayHost& host);
void set_tray_visible(shell::AppHandle& app, bool visible);

// The folder that holds "resources/..." (the resource folder; else the executable's folder).
std::filesystem::path resource_root();

}  // namespace orvak::app
