#include "app/tray.h"

#include <unistd.h>

#include <mutex>

#include "app/main_window.h"
#include "log/log.h"
#include "notetaker/notetaker.h"
#include "resource_dir/resource_dir.h"
#include "shell/app_handle.h"
#include "signal_handle/signal_handle.h"

namespace orvak::app {

std::string tray_idle_icon(bool light_theme) {
  return light_theme ? "resources/tray_idle_dark.png" : "resources/tray_idle.png";
}

void quit_from_tray(shell::AppHandle& app, TrayHost& host) {
  // A meeting being recorded is stopped first, so its tracks are finished and its row says
  // "processing": the next start takes its transcript up again.
  if (auto notetaker = app.try_state<notetaker::Notetaker>(); notetaker && notetaker->is_recording())
    (void)notetaker->stop_meeting();
  host.quit();
}

void sync_tray(shell::AppHandle& app) {
  auto host = app.try_state<TrayHost>();
  if (!host) return;
  // Refreshes may be requested from any thread; the tray lives on the main thread, where
  // requests run in order, so a burst costs one cheap refresh each.
  app.run_on_main_thread([&app, host] {
    if (auto set = host->set_tray_icon(resource_root() / tray_idle_icon(host->system_uses_light_theme())); !set)
      log::warn("tilvo_app_lib::tray", "Failed to set the tray icon: {}", set.error());
    host->set_tray_menu({{"show", "Show Orvak"}, {"cancel", "Cancel"}, {"quit", "Quit"}},
                        [&app, host](const std::string& id) {
                          if (id == "show") show_main_window(app);
                          else if (id == "cancel") signal_handle::cancel_operation(app);
                          else if (id == "quit") quit_from_tray(app, *host);
                        });
  });
}

void set_tray_visible(shell::AppHandle& app, bool visible) {
  auto host = app.try_state<TrayHost>();
  Status<> set = host ? host->set_tray_visible(visible) : fail("there is no tray icon");
  if (!set) log::error("tilvo_app_lib::tray", "Failed to set tray visibility: {}", set.error());
}

std::filesystem::path resource_root() {
  if (auto root = resource_dir::resource_root()) return *root;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

}  // namespace orvak::app
