#include "app/core_startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/dictation_startup.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "autostart/autostart.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/notetaker.h"
#include "portable/portable.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::app {
namespace {

constexpr const char* kOverlayTarget = "tilvo_app_lib::overlay";

std::optional<std::string> create_tray_icon(shell::AppHandle& app, const std::filesystem::path& root) {
  auto host = app.try_state<TrayHost>();
  if (!host) return std::string("this shell has no tray");
  std::filesystem::path icon = root / tray_idle_icon(host->system_uses_light_theme());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(icon, ec)) return "resource path `" + icon.string() + "` does not exist";
  return host->create_tray(icon, kTrayTooltip, [&app] { show_main_window(app); });
}

shell::WindowConfig overlay_config(const settings::AppSettings& s) {
  const bool vertical =
      s.overlay_position == settings::OverlayPosition::left || s.overlay_position == settings::OverlayPosition::right;
  shell::WindowConfig config;
  config.label = "recording_overlay";
  config.page = "src/overlay/index.html";
  config.title = "Recording";
  config.width = vertical ? 32 : 152;
  config.height = vertical ? 152 : 32;
  config.resizable = false;
  config.maximizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.focus = false;
  config.focusable = false;
  if (auto dir = portable::portable_data_dir()) config.data_dir = (*dir / "webview").string();
  return config;
}

std::optional<std::string> create_overlay(shell::AppHandle& app) {
  auto host = app.try_state<TrayHost>();
  if (!host || !host->has_monitor()) {
    log::debug(kOverlayTarget, "Failed to determine overlay position, not creating overlay window");
    return std::nullopt;
  }
  if (auto failure = app.create_window(overlay_config(settings::get_settings(app))))
    return "Failed to create recording overlay window: " + *failure;
  log::debug(kOverlayTarget, "Recording overlay window created successfully (hidden)");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_startup_steps(const std::vector<StartupStep>& steps) {
  for (const auto& step : steps) {
    std::optional<std::string> failure = step.run();
    if (!failure) continue;
    if (step.kind == StepKind::decoration) {
      log::debug(step.message, "{}", *failure);
      continue;
    }
    return step.message.empty() ? *failure : step.message + ": " + *failure;
  }
  return std::nullopt;
}

std::vector<StartupStep> core_startup_steps(shell::AppHandle& app, std::filesystem::path root) {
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
      {"history manager", StepKind::service, "Failed to initialize history manager", [&app] {
         auto history = managers::history::HistoryManager::create(
             app, portable::portable_data_dir().value_or(app.app_data_dir()));
         if (!history) return std::optional<std::string>(history.error());
         app.manage_once(*history);
         app.manage_once<actions::dictation::DictationHistory>(*history);
         return std::optional<std::string>();
       }},
      {"accelerator choice", StepKind::service, "", [&app] {
         managers::transcription::apply_accelerator_settings(app);
         return std::optional<std::string>();
       }},
      {"register services", StepKind::service, "", [&app, dictation] {
         register_dictation_services(app, *dictation);
         app.manage_once(std::make_shared<TrayState>());
         return std::optional<std::string>();
       }},
      {"notetaker", StepKind::service, "Failed to initialize the notetaker", [&app] {
         auto notetaker = notetaker::Notetaker::create(app, portable::portable_data_dir().value_or(app.app_data_dir()));
         if (!notetaker) return std::optional<std::string>(notetaker.error());
         app.manage_once(*notetaker);
         app.listen("notetaker-meetings-changed", [&app](const std::string&) { sync_tray(app); });
         return std::optional<std::string>();
       }},
      {"notetaker search index", StepKind::service, "", [&app] {
         auto notetaker = app.try_state<notetaker::Notetaker>();
         if (notetaker && !notetaker->store().search_ready()) notetaker::Notetaker::start_search_index_backfill(notetaker);
         return std::optional<std::string>();
       }},
      // The notetaker's other threads: not built yet.
      {"tray icon", StepKind::service, "", [&app, root] { return create_tray_icon(app, root); }},
      {"first tray refresh", StepKind::service, "", [&app] {
         sync_tray(app);
         return std::optional<std::string>();
       }},
      {"tray visibility setting", StepKind::service, "", [&app, settings] {
         *settings = settings::get_settings(app);
         if (!settings->show_tray_icon) set_tray_visible(app, false);
         return std::optional<std::string>();
       }},
      {"model-state listener", StepKind::service, "", [&app] {
         app.listen("model-state-changed", [&app](const std::string&) { sync_tray(app); });
         return std::optional<std::string>();
       }},
      {"launch at login", StepKind::service, "", [&app, settings] {
         autostart::apply_autostart_setting(app, settings->autostart_enabled);
         return std::optional<std::string>();
       }},
      {"recording overlay", StepKind::decoration, kOverlayTarget, [&app] { return create_overlay(app); }},
  };
}

void initialize_core_logic(shell::AppHandle& app) {
  if (auto fatal = run_startup_steps(core_startup_steps(app, resource_root()))) {
    log::error("tilvo_app_lib", "{}", *fatal);
    std::fprintf(stderr, "orvak: %s\n", fatal->c_str());
    std::exit(1);
  }
}

}  // namespace orvak::app
