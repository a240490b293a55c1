/*
 * Builds the desktop's services as a list of named steps and runs them in order on the calling
 * thread. Steps hand results on in two ways: through services registered in the application, which
 * later steps look up, and through two shared records that the steps capture. The order therefore
 * carries meaning: the managers come before what uses them, and the tray icon before its first
 * refresh. A service that met a full disk is marked as left out, and the steps that need it check
 * for its absence.
 */
#include "app/core_startup.h"
#include "app/dispatch/left_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/dictation_startup.h"
#include "app/main_window.h"
#include "app/tray_actions.h"
#include "resource_dir/resource_dir.h"
#include "tray/tray.h"
#include "autostart/autostart.h"
#include "log/log.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/automatic.h"
#include "notetaker/notetaker.h"
#include "notetaker/windows/windows.h"
#include "edge_dock/edge_dock.h"
#include "floating/floating.h"
#include "overlay/overlay.h"
#include "overlay/placement.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shell_services/dialogs.h"
#include "tray_i18n/full_disk_notice.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::app {
namespace {

constexpr const char* kOverlayTarget = "tilvo_app_lib::overlay";

// The folder that holds "resources/" (the resource folder; else the executable's folder).
std::filesystem::path resource_root() {
  // Three tries: the known resource folder, the folder of the running program, and the working
  // directory when the link to the program cannot be read.
  if (auto root = resource_dir::resource_root()) return *root;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

// The first icon is read from the folder itself; later ones come through the tray's cache.
Status<> create_tray_icon(shell::AppHandle& app, const std::filesystem::path& root) {
  auto host = app.try_state<tray::TrayHost>();
  // The host has to be registered before start-up runs. Without it this fails, and as the tray
  // icon is a service step, that ends start-up.
  if (!host) return fail("this shell has no tray");
  std::filesystem::path icon = root / tray::tray_icon_name(tray::TrayIconState::idle, host->system_uses_light_theme());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(icon, ec)) return fail("resource path `" + icon.string() + "` does not exist");
  // Both callbacks keep a reference to the application, so it must outlive the tray.
  return host->create_tray(
      icon, tray::kTrayTooltip, [&app] { show_main_window(app); },
      [&app](const std::string& id) { handle_tray_menu_event(app, id); });
}

Status<> create_overlay(shell::AppHandle& app) {
  // No monitor counts as success: the run goes on without an overlay window and the step reports
  // no error.
  if (!overlay::monitor_under_cursor(app)) {
    log::debug(kOverlayTarget, "Failed to determine overlay position, not creating overlay window");
    return done;
  }
  if (auto created = app.create_window(overlay::overlay_window_config(settings::get_settings(app).overlay_position)); !created)
    return fail("Failed to create recording overlay window: " + created.error());
  (void)app.listen_window(overlay::kOverlayLabel, edge_dock::overlay_edge_dock_handler(app));
  log::debug(kOverlayTarget, "Recording overlay window created successfully (hidden)");
  return done;
}

// Whether a service's error comes from a disk without room: its database or its folder.
bool says_disk_full(std::string_view error) {
  // Only the error's text is at hand, so it is searched for the system's own wording. A used-up
  // disk quota counts as a full disk too.
  return utils::sqlite::is_disk_full(error) || error.find(std::strerror(ENOSPC)) != std::string_view::npos ||
         error.find(std::strerror(EDQUOT)) != std::string_view::npos;
}

// Tells the person once, in a dialog over whatever is on screen, that the disk is full and
// what started without it; the log has the details.
void tell_disk_full(shell::AppHandle& app) {
  // One flag for the whole process: when both the history and the notetaker meet the full disk,
  // the second call shows nothing.
  static std::once_flag told;
  std::call_once(told, [&app] {
    const std::string text = tray_i18n::full_disk_notice_for_locale(settings::get_settings(app).app_language);
    auto dialogs = app.try_state<shell_services::DialogService>();
    if (!dialogs) return;
    // Start-up does not wait for the dialog. The job captures the text and the service handle by
    // value, as this function's locals are gone when it runs.
    app.run_on_main_thread([dialogs, text] { dialogs->message("Orvak", text, shell_services::MessageKind::error); });
  });
}

// A service that keeps its data on the disk: when the disk is full it cannot open, and the
// application starts without it (saying so) rather than not at all.
Status<> without_it_on_a_full_disk(shell::AppHandle& app, const std::string& message, Status<> made) {
  // Success and every other error pass through unchanged; only a full disk turns a failure into
  // success, so the caller must still note that the service is absent.
  if (made || !says_disk_full(made.error())) return made;
  log::error("tilvo_app_lib", "{}: {}; starting without it, as the disk is full", message, made.error());
  tell_disk_full(app);
  return done;
}

}  // namespace

Status<> run_startup_steps(const std::vector<StartupStep>& steps) {
  for (const auto& step : steps) {
    Status<> ran = step.run();
    if (ran) continue;
    if (step.kind == StepKind::decoration) {
      // For a decoration the message field is a log target, not text for the reader.
      log::debug(step.message, "{}", ran.error());
      continue;
    }
    // Steps after this one do not run. With the message "Failed to initialize model manager" and
    // the error "no folder", the result reads "Failed to initialize model manager: no folder".
    return fail(step.message.empty() ? ran.error() : step.message + ": " + ran.error());
  }
  return done;
}

std::vector<StartupStep> core_startup_steps(shell::AppHandle& app, std::filesystem::path root) {
  // Building the list runs nothing. The steps run after this function has returned, so what they
  // share lives in shared pointers that their captures keep alive. The settings hold defaults
  // until the tray visibility step fills them.
  auto settings = std::make_shared<settings::AppSettings>();
  auto dictation = std::make_shared<DictationServices>();
  return {
      {"model manager", StepKind::service, "Failed to initialize model manager",
       [&app, dictation] { return create_model_manager(app, *dictation); }},
      {"transcription manager", StepKind::service, "Failed to initialize transcription manager",
       [&app, dictation] { return create_transcription_manager(app, *dictation); }},
      // Its error already reads "Failed to initialize recording manager: ...".
      {"recording manager", StepKind::service, "",
       [&app, dictation] { return create_recording_manager(app, *dictation); }},
      {"history manager", StepKind::service, "Failed to initialize history manager", [&app]() -> Status<> {
         auto history = managers::history::HistoryManager::create(
             app, portable::portable_data_dir().value_or(app.app_data_dir()));
         if (!history) {
           auto without = without_it_on_a_full_disk(app, "Failed to initialize history manager", fail(history.error()));
           // The error handed in was a failure, so success here can only mean a full disk. The
           // mark records that the manager is absent on purpose; nothing is registered for it.
           if (without) dispatch::mark_left_out_for_a_full_disk<managers::history::HistoryManager>(app);
           return without;
         }
         app.manage_once(*history);
         // The same manager again, under the type by which dictation looks it up, so both work on
         // one history.
         app.manage_once<actions::dictation::DictationHistory>(*history);
         app.manage_once(history_for_tray(*history));
         return done;
       }},
      {"accelerator choice", StepKind::service, "", [&app] {
         managers::transcription::apply_accelerator_settings(app);
         return Status<>(done);
       }},
      {"register services", StepKind::service, "", [&app, dictation] {
         register_dictation_services(app, *dictation);
         app.manage_once(std::make_shared<tray::TrayState>());
         return Status<>(done);
       }},
      {"notetaker", StepKind::service, "Failed to initialize the notetaker", [&app]() -> Status<> {
         // A services record registered before start-up (tests: their own engine workers) is
         // used instead of the desktop's.
         auto services = app.try_state<notetaker::NotetakerServices>();
         auto notetaker = notetaker::Notetaker::create(app, portable::portable_data_dir().value_or(app.app_data_dir()),
                                                       services ? *services : notetaker::app_services(app));
         if (!notetaker) {
           auto without = without_it_on_a_full_disk(app, "Failed to initialize the notetaker", fail(notetaker.error()));
           if (without) dispatch::mark_left_out_for_a_full_disk<notetaker::Notetaker>(app);
           return without;
         }
         app.manage_once(*notetaker);
         // The recording overlay keeps clear of the widget at the spot the settings keep.
         std::weak_ptr<notetaker::Notetaker> weak = *notetaker;
         // The reader holds the notetaker weakly and so does not keep it alive; once it is gone,
         // default settings answer. The cast carries the edge over by number, so the two enums
         // must give the same edge the same value.
         app.manage_once(std::make_shared<overlay::WidgetSettingsReader>(overlay::WidgetSettingsReader{[weak] {
           auto n = weak.lock();
           auto s = n ? n->settings() : notetaker::NotetakerSettings{};
           return std::pair{static_cast<overlay::WidgetEdge>(s.widget_position), s.widget_offset};
         }}));
         // The panel's remembered geometry and the widget's drag and hover handling.
         notetaker::windows::register_notetaker_windows(app, *notetaker);
         app.listen("notetaker-meetings-changed", [&app](const std::string&) { tray::sync_tray(app); });
         floating::follow_interface_language(app);
         // A calendar refresh changes the tray's upcoming meetings.
         app.listen("notetaker-calendar", [&app](const std::string&) { tray::sync_tray(app); });
         return done;
       }},
      {"notetaker search index", StepKind::service, "", [&app] {
         auto notetaker = app.try_state<notetaker::Notetaker>();
         // The notetaker is absent when a full disk kept it from opening; start-up then goes on
         // without a backfill. An index that is already complete is left alone.
         if (notetaker && !notetaker->store().search_ready()) notetaker::Notetaker::start_search_index_backfill(notetaker);
         return Status<>(done);
       }},
      {"notetaker threads", StepKind::service, "", [&app] {
         // These threads start only after the notetaker and its windows are registered, and not at
         // all when it was left out.
         if (auto notetaker = app.try_state<notetaker::Notetaker>()) {
           notetaker::start_scheduler_thread(notetaker, notetaker::windows::popup_windows());
           notetaker::start_detect_thread(notetaker, notetaker::windows::popup_windows());
           notetaker::Notetaker::start_meter_thread(notetaker);
           notetaker::Notetaker::start_status_thread(notetaker);
         }
         return Status<>(done);
       }},
      {"tray icon", StepKind::service, "", [&app, root] { return create_tray_icon(app, root); }},
      {"first tray refresh", StepKind::service, "", [&app] {
         // Has to follow the icon step: the GTK tray host refuses a menu while there is no icon.
         tray::sync_tray(app);
         return Status<>(done);
       }},
      {"tray visibility setting", StepKind::service, "", [&app, settings] {
         *settings = settings::get_settings(app);
         // The icon is created in either case and only hidden here, so a wish for no icon does not
         // skip the steps before.
         if (!settings->show_tray_icon) tray::set_tray_visible(app, false);
         return Status<>(done);
       }},
      {"model-state listener", StepKind::service, "", [&app] {
         app.listen("model-state-changed", [&app](const std::string&) { tray::sync_tray(app); });
         return Status<>(done);
       }},
      {"launch at login", StepKind::service, "", [&app, settings] {
         (void)autostart::apply_autostart_setting(app, settings->autostart_enabled);  // logged there
         return Status<>(done);
       }},
      {"recording overlay", StepKind::decoration, kOverlayTarget, [&app] { return create_overlay(app); }},
  };
}

void initialize_core_logic(shell::AppHandle& app) {
  if (auto started = run_startup_steps(core_startup_steps(app, resource_root())); !started) {
    log::error("tilvo_app_lib", "{}", started.error());
    std::fprintf(stderr, "orvak: %s\n", started.error().c_str());
    // Ends the process from inside set-up, so a caller that gets control back knows that no
    // service step failed fatally.
    std::exit(1);
  }
}

}  // namespace orvak::app
