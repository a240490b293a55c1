#pragma once
// The tray icon kept in step with the application: any thread calls `sync_tray` (or
// `request_tray_sync` with a new icon state); the snapshot is gathered on the calling thread
// and one task on the main thread installs the newest one, touching only what changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/icon_state.h"
#include "tray/menu.h"
#include "tray/snapshot.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::tray {

// The shell's tray icon. The GTK shell provides it; tests give their own. Registered with the
// application state under TrayHost. Every call but the theme probe runs on the main thread.
class TrayHost {
public:
  virtual ~TrayHost() = default;
  virtual bool system_uses_light_theme() = 0;
  // `activate` runs when the user activates the icon itself, `choice` with the id of a
  // clicked menu item; both on the main thread.
  virtual Status<> create_tray(const std::filesystem::path& icon, const std::string& tooltip,
                               std::function<void()> activate, std::function<void(const std::string&)> choice) = 0;
  virtual Status<> set_tray_icon(const std::filesystem::path& icon) = 0;
  virtual Status<> set_tray_menu(const std::vector<TrayMenuElement>& menu) = 0;
  virtual Status<> set_tray_tooltip(const std::string& tooltip) = 0;
  virtual Status<> set_tray_visible(bool visible) = 0;
  // Whether `create_tray` has made the icon: the host is registered before it exists, and the
  // tray is not synced until then. Any thread.
  virtual bool has_icon() const = 0;
  // Ends the application's event loop with exit code 0.
  virtual void quit() = 0;
  // Whether this desktop shows tray icons at all (a tray host is there to show them).
  virtual bool host_present() { return true; }
};

// The newest dictation the tray offers: the history's newest entry with a non-empty
// transcription text, as its text (the post-processed text when present, even when empty).
class TrayHistory {
public:
  virtual ~TrayHistory() = default;
  virtual Result<std::optional<std::string>> latest_text() = 0;
};

// A decoded-once icon: the file the shell shows, found in the resource folder.
struct TrayIconImage {
  std::filesystem::path file;
};

// One per process, registered with the application state; every access goes through `lock`.
struct TrayState {
  std::optional<TraySnapshot> pending;
  std::optional<TrayMenuState> applied_menu;
  std::map<std::string, TrayIconImage> icon_cache;
  std::optional<std::string> applied_icon;
  std::uint64_t request_counter = 0;
  std::uint64_t latest_request = 0;
  bool apply_pending = false;
  TrayIconState icon_state = TrayIconState::idle;
  // The folder holding "resources/"; none: the program's own resource folder.
  std::optional<std::filesystem::path> resource_root;
  // The icon was not turned off (the setting, --no-tray).
  bool visible = true;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex); }
  std::mutex mutex;
};

// "resources/tray_<state>[_dark].png": the "_dark" icons are for a light theme.
const char* tray_icon_name(TrayIconState state, bool light_theme);

// Gathers the application's state now, on the calling thread.
TraySnapshot collect_tray_snapshot(shell::AppHandle& app, TrayIconState state);

// Any thread.
void sync_tray(shell::AppHandle& app);
void request_tray_sync(shell::AppHandle& app, TrayIconState state);
// Main thread: installs the stored snapshot (what `sync_tray` posts).
void apply_tray_snapshot(shell::AppHandle& app);
void set_tray_visible(shell::AppHandle& app, bool visible);
// Whether this desktop shows tray icons (false without a tray host). Any thread.
bool tray_host_present(shell::AppHandle& app);
// Whether the user can come back through the tray: the desktop shows tray icons and ours is
// not turned off. Any thread.
bool tray_leads_back(shell::AppHandle& app);

}  // namespace orvak::tray
