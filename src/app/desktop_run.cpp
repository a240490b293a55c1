#include "app/desktop_run.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/assets.h"
#include "app/core_startup.h"
#include "app/dispatch/table.h"
#include "app/desktop_services.h"
#include "app/dictation_startup.h"
#include "app/log_target.h"
#include "app/main_window.h"
#include "app/session_end.h"
#include "app/tray_actions.h"
#include "app/window_rules.h"
#include "autostart/autostart.h"
#include "commands/typed_events.h"
#include "desktop_shell/gtk_app.h"
#include "log/log.h"
#include "log/outputs.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/model_commands.h"
#include "overlay/overlay.h"
#include "portable/portable.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell_services/process.h"
#include "signal_handle/signal_handle.h"
#include "tray/tray.h"
#include "single_instance/single_instance.h"
#include "utils/env_flag.h"
#include "utils/free_memory.h"
#include "utils/own_program.h"

namespace orvak::app {
namespace {

desktop_shell::TrayMenuItem gtk_menu_item(const tray::TrayMenuElement& e) {
  desktop_shell::TrayMenuItem item;
  item.id = e.id;
  item.label = e.text;
  item.kind = static_cast<desktop_shell::TrayMenuItem::Kind>(e.kind);
  item.enabled = e.enabled;
  item.checked = e.checked;
  item.accelerator = e.accelerator;
  for (const auto& child : e.children) item.children.push_back(gtk_menu_item(child));
  return item;
}

// The GTK shell's tray (an AppIndicator), as the tray module sees it.
class GtkTrayHost final : public tray::TrayHost {
public:
  explicit GtkTrayHost(desktop_shell::GtkApp& app) : app_(app) {}
  bool system_uses_light_theme() override { return app_.system_uses_light_theme(); }
  // The indicator reports no plain click on the icon (it opens the menu instead), so
  // `activate` only runs where a shell reports an activation.
  Status<> create_tray(const std::filesystem::path& icon, const std::string& tooltip, std::function<void()> activate,
                       std::function<void(const std::string&)> choice) override {
    choice_ = std::move(choice);
    auto created = app_.create_tray(icon, tooltip, std::move(activate));
    if (created) icon_made_.store(true);
    return created;
  }
  Status<> set_tray_icon(const std::filesystem::path& icon) override { return app_.set_tray_icon(icon); }
  Status<> set_tray_menu(const std::vector<tray::TrayMenuElement>& menu) override {
    if (!app_.has_tray()) return fail("there is no tray icon");
    std::vector<desktop_shell::TrayMenuItem> items;
    for (const auto& e : menu) items.push_back(gtk_menu_item(e));
    app_.set_tray_menu(std::move(items), choice_);
    return done;
  }
  Status<> set_tray_tooltip(const std::string& tooltip) override { return app_.set_tray_title(tooltip); }
  Status<> set_tray_visible(bool visible) override { return app_.set_tray_visible(visible); }
  void quit() override { app_.quit(0); }
  bool host_present() override { return app_.tray_watcher_present(); }
  bool has_icon() const override { return icon_made_.load(); }

private:
  desktop_shell::GtkApp& app_;
  std::function<void(const std::string&)> choice_;
  std::atomic<bool> icon_made_{false};
};

// The application as the log output and the single-instance guard reach it: both start
// before the shell and may outlive it, so they go through this slot. Second launches that
// arrive before the shell exists wait here.
class AppSlot {
public:
  void attach(desktop_shell::GtkApp* app) {
    std::vector<single_instance::Forwarded> waiting;
    {
      std::lock_guard lock(mutex_);
      app_ = app;
      waiting.swap(pending_);
    }
    for (auto& f : waiting) forward(std::move(f));
  }
  void detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }
  void forward(single_instance::Forwarded f) {
    std::lock_guard lock(mutex_);
    if (!app_) {
      pending_.push_back(std::move(f));
      return;
    }
    desktop_shell::GtkApp* app = app_;
    app->run_on_main_thread([app, f = std::move(f)] { signal_handle::handle_second_instance(*app, f.args, f.cwd); });
  }
  void emit_log(std::string payload) {
    std::lock_guard lock(mutex_);
    if (app_) app_->emit("log://log", std::move(payload));
  }

private:
  std::mutex mutex_;
  desktop_shell::GtkApp* app_ = nullptr;
  std::vector<single_instance::Forwarded> pending_;
};

std::string debug_form(const char* value) {
  if (value == nullptr) return "None";
  std::string out = "Some(\"";
  for (const char* p = value; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\")";
}

std::vector<std::string> args_for_forwarding() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The context-builder thread: builds the asset table on an 8 MiB stack.
desktop_shell::AssetTable build_context() {
  struct Slot {
    desktop_shell::AssetTable table;
    bool failed = false;
    std::string what;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* s = static_cast<Slot*>(p);
    pthread_setname_np(pthread_self(), "orvak-context");
    try {
      s->table = generate_app_context();
    } catch (const std::exception& e) {
      s->failed = true;
      s->what = e.what();
    } catch (...) {
      s->failed = true;
      s->what = "unknown error";
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (slot.failed) {
    std::fprintf(stderr, "orvak: the generated application context panicked during creation: %s\n", slot.what.c_str());
    std::exit(101);
  }
  return std::move(slot.table);
}

// Resize to 85 % of the primary monitor within the limits and centre; failures are logged.
void size_main_window(desktop_shell::GtkApp& app) {
  auto monitor = app.primary_monitor();
  if (!monitor) return;
  LogicalSize size = main_window_size({monitor->physical_width, monitor->physical_height, monitor->scale});
  if (auto sized = app.set_window_size(kMainWindowLabel, static_cast<int>(std::lround(size.width)),
                                       static_cast<int>(std::lround(size.height)));
      !sized)
    log::warn(kLogTarget, "Failed to size the main window: {}", sized.error());
  if (auto centred = app.window_op(kMainWindowLabel, shell::WindowOp::center); !centred)
    log::warn(kLogTarget, "Failed to centre the main window: {}", centred.error());
}

// The set-up step of the window mode; its error ends start-up.
Status<> setup_body(desktop_shell::GtkApp& app, const cli::CliArgs& args) {
  // The stored levels apply before the first record of the run, so that a stored level
  // above info keeps even the policy line out of the log file.
  settings::AppSettings s = settings::get_settings(app);
  log::apply_startup_levels(static_cast<int>(s.log_level), s.debug_mode, args.debug);
  if (log::enabled(kLogTarget, log::Level::info)) {
    log::info(kLogTarget, "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE={}, TILVO_KEEP_VULKAN_IMPLICIT_LAYERS={}",
              debug_form(std::getenv("VK_LOADER_LAYERS_DISABLE")),
              utils::env_flag("TILVO_KEEP_VULKAN_IMPLICIT_LAYERS"));
  }
  // The typed events become sendable before any window exists.
  commands::mount_typed_events(app);

  if (auto created = app.create_window(main_window_config(portable::portable_data_dir().has_value())); !created)
    return created;
  size_main_window(app);
  if (auto disabled = app.disable_browser_accelerator_keys(kMainWindowLabel); !disabled)
    if (log::enabled(kLogTarget, log::Level::warn))
      log::warn(kLogTarget, "Failed to disable WebView2 browser accelerators: {}", disabled.error());

  apply_window_theme(app, s.theme);
  register_cancel_steps(app);
  start_coordinator(app);
  initialize_core_logic(app);
  overlay::OVERLAY_ENABLED = s.overlay_style != settings::OverlayStyle::none;
  managers::transcription::start_engine_initialisation(app);
  // The shortcuts start once onboarding is done (the front end asks for them at its end).
  if (s.onboarding_completed) start_shortcuts(app);
  if (args.no_tray) tray::set_tray_visible(app, false);

  VisibilityInputs in;
  in.cli_start_hidden = args.start_hidden;
  in.setting_start_hidden = s.start_hidden;
  in.show_tray_icon = s.show_tray_icon;
  in.no_tray = args.no_tray;
  in.tray_host_present = app.tray_watcher_present();
  if (!in.tray_host_present && s.show_tray_icon && !args.no_tray)
    log::warn(kLogTarget,
              "No StatusNotifierWatcher owns its name on the session bus: this desktop shows no tray icons, so "
              "the main window is shown even when starting hidden");
  // Microphone consent is always granted on Linux: the three values stay absent.
  auto models = app.try_state<managers::model::ModelManager>();
  in.any_model_downloaded = models && models->any_model_downloaded();
  VisibilityDecision decision = decide_visibility(in);
  if (decision.forced_for_onboarding && log::enabled(kLogTarget, log::Level::info))
    log::info(kLogTarget, "Windows microphone permissions are denied; forcing main window visible for onboarding");
  if (decision.show) show_main_window(app);
  return done;
}

// A launch that met another instance ends here: handed over (0), or the instance could not be
// reached (1): starting a second desktop next to it would fight over the microphone and
// shortcuts.
std::optional<int> end_as_second_launch(single_instance::Role role, const std::string& error) {
  if (role == single_instance::Role::forwarded) return 0;
  if (role != single_instance::Role::unanswered) return std::nullopt;
  log::error(kLogTarget, "Could not reach the running instance: {}", error);
  std::fprintf(stderr, "orvak: could not reach the running instance: %s\n", error.c_str());
  return 1;
}

}  // namespace

int run(cli::CliArgs args) {
  utils::limit_allocator_arenas();
  portable::init();
  portable::keep_folders_private();
  log::ConsoleFilter console = log::console_filter_from_env();

  auto data_dir = portable::app_data_dir();
  auto log_dir = portable::log_dir();
  if (!data_dir || !log_dir) {
    std::fputs("orvak: cannot find the data folder (set HOME or XDG_DATA_HOME and XDG_STATE_HOME)\n", stderr);
    return 1;
  }
  log::OutputsConfig outputs;
  outputs.console = std::move(console);
  outputs.log_dir = *log_dir;

  auto slot = std::make_shared<AppSlot>();
  outputs.emit_frontend = [slot](std::string payload) { slot->emit_log(std::move(payload)); };
  if (auto failure = log::start_outputs(std::move(outputs))) {
    std::fprintf(stderr, "orvak: error while building the application: %s (%s)\n",
                 std::string(log::display(failure->kind)).c_str(), failure->detail.c_str());
    return 1;
  }

  // Shell services in their fixed order. Dialogs: not built yet (log outputs above). The
  // guard comes before the display is opened, so a second launch hands over at once.
  single_instance::Forwarded self;
  self.cwd = current_dir();
  self.args = args_for_forwarding();
  // The data folder's own lock comes first, before anything in it is opened: two desktops on
  // one data folder would share its databases, shortcuts and microphone, whatever became of
  // the runtime folder in which launches look for the guard.
  auto claim = single_instance::claim_data_folder(*data_dir, self);
  if (auto ended = end_as_second_launch(claim.role, claim.error)) return *ended;
  if (claim.role == single_instance::Role::failed)
    log::error(kLogTarget, "Cannot lock the data folder against a second instance: {}", claim.error);
  auto on_second = [slot](single_instance::Forwarded f) { slot->forward(std::move(f)); };
  auto guard = single_instance::start(on_second, self);
  if (guard.role == single_instance::Role::failed) {
    // A stale file where the guard's folder belongs: the state folder is the second place, and
    // launches that look in the first find it through the data folder's record.
    auto first = single_instance::default_runtime_folder();
    if (auto second = single_instance::state_runtime_folder(); second && (!first || *first != *second)) {
      single_instance::Options options;
      options.runtime_folder = *second;
      auto fallback = single_instance::start(on_second, self, std::move(options));
      if (fallback.role != single_instance::Role::failed) guard = std::move(fallback);
    }
  }
  if (auto ended = end_as_second_launch(guard.role, guard.error)) return *ended;
  if (guard.role == single_instance::Role::failed)
    log::error(kLogTarget, "Single-instance guard unavailable, second launches cannot reach this instance: {}",
               guard.error);
  if (claim.lock) claim.lock->record_guard(guard.guard ? std::optional(guard.guard->folder()) : std::nullopt);

  desktop_shell::AssetTable assets = build_context();
  // The web views keep their storage in the data folder and their cache in the cache
  // folder, each under the application's own name.
  desktop_shell::WebFolders web{*data_dir, portable::app_cache_dir().value_or(*data_dir / "cache")};
  auto created = desktop_shell::GtkApp::create(*data_dir, std::move(assets), std::move(web));
  if (!created) {
    std::fprintf(stderr, "orvak: error while building the application: %s\n", created.error().c_str());
    return 1;
  }
  std::unique_ptr<desktop_shell::GtkApp> app = std::move(created).value();
  desktop_shell::GtkApp* shell = app.get();
  // Launch at login writes this path down: the installed one, whatever replaced the file since.
  auto installed = utils::installed_program_path();
  std::filesystem::path exe = installed ? *installed : std::filesystem::path();
  register_shell_services(*app, exe);

  app->manage_once(std::make_shared<cli::CliArgs>(args));
  app->manage_once<tray::TrayHost>(std::make_shared<GtkTrayHost>(*app));
  app->manage(std::make_shared<signal_handle::MainWindow>(signal_handle::MainWindow{[shell] { show_main_window(*shell); }}));
  // The main window's Quit and `orvak --quit` end the application as the tray's Quit does, on
  // the main thread where the tray's runs.
  app->manage(std::make_shared<signal_handle::QuitApplication>(signal_handle::QuitApplication{[shell] {
    shell->run_on_main_thread([shell] {
      if (auto host = shell->try_state<tray::TrayHost>()) quit_from_tray(*shell, *host);
    });
  }}));
  // The command table (built with the binding registry; a table that disagrees with its
  // declarations stops start-up here) answers every call the shell's own commands do not.
  app::dispatch::install_command_table(*app);
  app->set_window_event_handler([shell](const std::string& label, const desktop_shell::WindowEvent& e) {
    // Moves and resizes concern only the windows that listen to their own events.
    if (e.kind == desktop_shell::WindowEventKind::moved || e.kind == desktop_shell::WindowEventKind::resized) return;
    WindowEventKind kind = WindowEventKind::theme_changed;
    if (e.kind == desktop_shell::WindowEventKind::close_requested) kind = WindowEventKind::close_requested;
    if (e.kind == desktop_shell::WindowEventKind::page_gone) kind = WindowEventKind::page_gone;
    on_window_event(*shell, label, kind, e.light);
  });

  // Logging out, shutting down or losing the display ends the application as Quit does.
  app->set_session_end_handler([shell](std::string_view cause) { save_recordings_before_end(*shell, cause); });
  settings::report_store_saves(shell);
  int code = app->run([shell, slot, args] {
    if (auto set_up = setup_body(*shell, args); !set_up) {
      log::error(kLogTarget, "Setup failed: {}", set_up.error());
      std::fprintf(stderr, "orvak: error while running the application: %s\n", set_up.error().c_str());
      std::exit(1);
    }
    slot->attach(shell);
    log::info(kLogTarget, "Start-up complete; this instance answers second launches");
  });
  // Second launches from now on wait for this instance to end and start their own.
  if (guard.guard) guard.guard->begin_ending();
  log::info(kLogTarget, "Stopping");
  // Settings still waiting for the disk get their last try while the log can still say how it went.
  settings::save_all_stores();
  settings::report_store_saves(nullptr);
  if (processing_left_at_end()) {
    // The processing still runs on the services and the shell; its meeting is marked for the
    // next start, so the process ends here rather than take them apart under it.
    log::info(kLogTarget, "Ended with a transcript left for the next start");
    guard.guard.reset();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  wait_for_model_load(*app);
  release_shell_services(*app);
  guard.guard.reset();
  slot->detach();
  if (restart_requested(*app)) {
    if (auto started = shell_services::relaunch(exe, self.args); !started)
      log::error(kLogTarget, "Failed to restart: {}", started.error());
  }
  return code;
}

}  // namespace orvak::app
