#include "app/desktop_services.h"

#include <memory>
#include <string>

#include "app/assets.h"
#include "app/card_host.h"
#include "app/log_target.h"
#include "app/notetaker_port.h"
#include "platform/session/session.h"
#include "app/main_window.h"
#include "tray/tray.h"
#include "async_runtime/async_runtime.h"
#include "autostart/autostart.h"
#include "desktop_shell/gtk_app.h"
#include "desktop_shell/gtk_dialogs.h"
#include "log/log.h"
#include "managers/audio/manager.h"
#include "overlay/overlay.h"
#include "overlay/window_threads.h"
#include "portable/portable.h"
#include "resource_dir/resource_dir.h"
#include "shell_services/clipboard.h"
#include "shell_services/commands.h"
#include "shell_services/dialogs.h"
#include "shell_services/opener.h"
#include "shell_services/file_system.h"
#include "shell_services/opener.h"
#include "shell_services/os_info.h"
#include "shell_services/process.h"
#include "shell_services/updater.h"
#include "shortcut/global_shortcut_impl.h"
#include "shortcut/settings_commands.h"

namespace orvak::app {
namespace {

// What the settings commands change in the running system.
class ShellFollowUps final : public shortcut::SettingsFollowUps {
public:
  explicit ShellFollowUps(shell::AppHandle& app) : app_(app) {}
  void apply_window_theme(settings::Theme theme) override { app::apply_window_theme(app_, theme); }
  std::optional<std::string> apply_autostart_setting(bool enabled) override {
    return autostart::apply_autostart_setting(app_, enabled);
  }
  void update_overlay_position() override { overlay::update_overlay_position(app_); }
  void set_overlay_enabled(bool enabled) override {
    overlay::OVERLAY_ENABLED = enabled;
  }
  void sync_tray() override { tray::sync_tray(app_); }
  void set_tray_visible(bool visible) override { tray::set_tray_visible(app_, visible); }

private:
  shell::AppHandle& app_;
};

// The pages may read below the resource folder and the data folder only.
std::vector<std::filesystem::path> readable_roots(desktop_shell::GtkApp& app) {
  std::vector<std::filesystem::path> roots;
  if (auto resources = resource_dir::resource_root()) roots.push_back(*resources);
  roots.push_back(portable::app_data_dir().value_or(app.app_data_dir()));
  return roots;
}

}  // namespace

void register_shell_services(desktop_shell::GtkApp& app, const std::filesystem::path& exe) {
  desktop_shell::GtkApp* shell = &app;
  app.manage_once<shell_services::DialogService>(std::make_shared<desktop_shell::GtkDialogs>(app));
  app.manage_once(std::make_shared<shell_services::FileSystemService>(readable_roots(app)));
  app.manage_once(std::make_shared<shell_services::ProcessService>([shell](int code) { shell->quit(code); }));
  app.manage_once(std::make_shared<shell_services::Updater>());
  app.manage_once(std::make_shared<shell_services::OsInfo>(shell_services::os_info()));
  app.manage_once(std::make_shared<shell_services::ClipboardService>(app));
  // Permission queries need no state: every kind is granted here (see their commands).
  app.manage_once(std::make_shared<shell_services::Opener>());
  // The key-value store is the settings store file (settings module).
  // In a Wayland session the desktop's portal holds the shortcuts (started with them): X key
  // grabs there would reach XWayland windows only.
  if (platform::wayland_session()) {
    log::info(kLogTarget, "Wayland session: shortcuts go through the desktop's global-shortcuts service");
  } else if (auto service = shortcut::GlobalShortcutService::create(app)) {
    app.manage_once(*service);
  } else {
    log::warn(kLogTarget, "Global shortcuts are not available: {}", service.error());
  }
  if (auto dir = autostart::user_autostart_dir())
    app.manage_once(std::make_shared<autostart::LaunchAtLogin>(*dir, exe));

  app.manage_once<dictation_card::CardWindowHost>(make_gtk_card_host(app));
  app.manage_once<notetaker::windows::WindowPort>(make_gtk_notetaker_window_port(app));
  app.manage_once<shortcut::SettingsFollowUps>(std::make_shared<ShellFollowUps>(app));
  app.set_caller_check(window_may_call);
  shell_services::register_shell_commands(app);
  // Asynchronous commands run as its tasks; it starts before the core services so that no
  // call finds it missing, and ends in release_shell_services.
  app.manage_once(std::make_shared<async_runtime::AsyncRuntime>());
}

void release_shell_services(desktop_shell::GtkApp& app) {
  // Queued command tasks are dropped; running ones get a grace to answer.
  if (auto runtime = app.try_state<async_runtime::AsyncRuntime>()) runtime->stop();
  // Its thread calls back into the application; it must stop while the shell still exists.
  app.manage<shortcut::GlobalShortcutService>(nullptr);
  // So must the recorder's thread, which sends the microphone level to the overlay: the
  // recording manager can outlive the shell in a dictation's threads that are still ending.
  if (auto audio = app.try_state<managers::audio::AudioRecordingManager>()) audio->stop_microphone_stream();
  // The overlay's delayed hide and the settle threads of dragged windows call into the shell.
  overlay::wait_for_window_threads();
}

bool restart_requested(desktop_shell::GtkApp& app) {
  auto process = app.try_state<shell_services::ProcessService>();
  return process && process->restart_requested();
}

}  // namespace orvak::app
