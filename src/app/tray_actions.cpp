#include "app/tray_actions.h"

#include <atomic>
#include <thread>

#include "clipboard/clipboard.h"
#include "commands/models/selection.h"
#include "app/main_window.h"
#include "app/session_end.h"
#include "log/log.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/automatic.h"
#include "notetaker/notetaker.h"
#include "notetaker/start.h"
#include "notetaker/windows/windows.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shell_services/clipboard.h"
#include "shell_services/dialogs.h"
#include "tray_i18n/full_disk_notice.h"
#include "signal_handle/signal_handle.h"
#include "utils/env_flag.h"
#include "utils/text.h"

namespace orvak::app {
namespace {

constexpr const char* kTrayTarget = "tilvo_app_lib::tray";
constexpr const char* kAppTarget = "tilvo_app_lib";

class HistoryTrayHistory final : public tray::TrayHistory {
public:
  explicit HistoryTrayHistory(std::shared_ptr<managers::history::HistoryManager> history)
      : history_(std::move(history)) {}
  Result<std::optional<std::string>> latest_text() override {
    auto entry = history_->get_latest_entry();
    if (!entry) return fail(entry.error());
    if (!*entry) return std::optional<std::string>();
    const auto& e = **entry;
    return std::optional<std::string>(e.post_processed_text ? *e.post_processed_text : e.transcription_text);
  }

private:
  std::shared_ptr<managers::history::HistoryManager> history_;
};

bool starts_with(const std::string& id, std::string_view prefix, std::string& rest) {
  if (id.compare(0, prefix.size(), prefix) != 0) return false;
  rest = id.substr(prefix.size());
  return true;
}

void copy_last_transcript(shell::AppHandle& app) {
  auto history = app.try_state<tray::TrayHistory>();
  if (!history) return;
  auto text = history->latest_text();
  if (!text) {
    log::error(kTrayTarget, "Failed to fetch last completed transcription entry: {}", text.error());
    return;
  }
  if (!*text) {
    log::warn(kTrayTarget, "No completed transcription history entries available for tray copy.");
    return;
  }
  if (utils::trim_unicode_whitespace(**text).empty()) {
    log::warn(kTrayTarget, "Last completed transcription is empty; skipping tray copy.");
    return;
  }
  auto clipboard = app.try_state<shell_services::ClipboardService>();
  Status<> written = clipboard ? clipboard->write_text(**text) : fail("there is no clipboard service");
  if (!written) {
    log::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}", written.error());
    return;
  }
  log::info(kTrayTarget, "Copied last transcript to clipboard via tray.");
}

void paste_last_transcript(shell::AppHandle& app) {
  auto history = app.try_state<tray::TrayHistory>();
  if (!history) return;
  auto text = history->latest_text();
  if (!text || !*text || (*text)->empty()) return;
  // Delivered with the configured method and its delays, here on the main thread.
  if (auto pasted = clipboard::clipboard_paste(app, **text); !pasted)
    log::error(kTrayTarget, "Failed to paste last transcript: {}", pasted.error());
}

void check_updates(shell::AppHandle& app) {
  if (!settings::get_settings(app).update_checks_enabled || utils::updater_disabled_by_env()) return;
  show_main_window(app);
  app.emit("check-for-updates", "null");
}

// Set by the menu's "Unload Model" until a model is chosen in the menu again.
std::atomic<bool> unloaded_from_tray{false};

// Choosing the selected model changes nothing, except after the menu's "Unload Model": then it
// loads that model again (while nothing else is loaded or loading).
bool selected_model_in_place(shell::AppHandle& app, const std::string& model_id) {
  if (settings::get_settings(app).selected_model != model_id) return false;
  if (model_id.empty() || !unloaded_from_tray.load()) return true;
  auto transcription = app.try_state<managers::transcription::TranscriptionManager>();
  return !transcription || transcription->is_loading() || transcription->is_model_loaded();
}

void choose_model(shell::AppHandle& app, const std::string& model_id) {
  if (selected_model_in_place(app, model_id)) return;
  unloaded_from_tray = false;
  try {
    // The application handle lives as long as the process.
    std::thread([&app, model_id] { switch_model_from_tray(app, model_id); }).detach();
  } catch (const std::system_error& e) {
    log::error(kAppTarget, "Failed to switch model via tray: {}", e.what());
  }
}

}  // namespace

void quit_from_tray(shell::AppHandle& app, tray::TrayHost& host) {
  // Settings that could not be written and that the room held back does not take would be
  // lost by the end: the person decides.
  if (settings::pending_changes_lost_at_end()) {
    if (auto dialogs = app.try_state<shell_services::DialogService>()) {
      const auto question = tray_i18n::unsaved_settings_quit_question_for_locale(settings::get_settings(app).app_language);
      if (!dialogs->ask("Orvak", question, shell_services::MessageKind::warning)) {
        log::info(kAppTarget, "Quit cancelled: changed settings could not be saved yet");
        return;
      }
    }
  }
  // What is being recorded is saved first: a meeting's tracks are finished and its row says
  // "processing" (the next start takes its transcript up again), a dictation stays in the
  // history.
  auto notetaker = app.try_state<notetaker::Notetaker>();
  if (!notetaker || !notetaker->is_recording()) {
    save_recordings_before_end(app, "Quit");
    host.quit();
    return;
  }
  // Stopping a meeting waits for its capture to finish, so it runs on a thread of its own and
  // the windows stay responsive; the loop ends once it is done. A second Quit meanwhile does
  // nothing.
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) return;
  auto save_then_quit = [&app, &host] {
    save_recordings_before_end(app, "Quit");
    stopping = false;
    app.run_on_main_thread([&host] { host.quit(); });
  };
  try {
    // The application handle and the tray host live as long as the process.
    std::thread(save_then_quit).detach();
  } catch (const std::system_error& e) {
    log::error(kAppTarget, "Failed to stop the meeting off the main thread: {}", e.what());
    save_then_quit();
  }
}

void unload_model_from_tray(managers::transcription::TranscriptionManager& transcription) {
  if (!transcription.is_model_loaded()) {
    log::warn(kAppTarget, "No model is currently loaded.");
    return;
  }
  // The worker's acknowledgement is dropped: the menu does not wait for the unload.
  (void)transcription.release_engine();
  unloaded_from_tray = true;
  log::info(kAppTarget, "Model unloaded via tray.");
}

void switch_model_from_tray(shell::AppHandle& app, const std::string& model_id) {
  if (auto switched = commands::models::set_active_model(app, model_id); switched)
    log::info(kAppTarget, "Model switched to {} via tray.", model_id);
  else
    log::error(kAppTarget, "Failed to switch model via tray: {}", switched.error());
  tray::sync_tray(app);
}

std::shared_ptr<tray::TrayHistory> history_for_tray(std::shared_ptr<managers::history::HistoryManager> history) {
  return std::make_shared<HistoryTrayHistory>(std::move(history));
}

void handle_tray_menu_event(shell::AppHandle& app, const std::string& id) {
  std::string arg;
  if (id == "settings") {
    // The main window may already be open on another page: it comes up on its settings.
    show_main_window(app);
    app.emit("orvak-open-section", "\"general\"");
  } else if (id == "open_orvak") {
    notetaker::focus_main_window(app);
  } else if (id == "check_updates") {
    check_updates(app);
  } else if (id == "copy_last_transcript") {
    copy_last_transcript(app);
  } else if (id == "paste_last_transcript") {
    paste_last_transcript(app);
  } else if (id == "notetaker_start") {
    // As the page's start: a running dictation is finished first, its text kept.
    if (auto notetaker = app.try_state<notetaker::Notetaker>())
      if (auto started = notetaker::start_meeting_after_dictation(notetaker, std::nullopt, std::nullopt); !started)
        log::warn(kAppTarget, "Notetaker start from tray: {}", started.error());
  } else if (id == "notetaker_stop") {
    if (auto notetaker = app.try_state<notetaker::Notetaker>()) (void)notetaker->stop_meeting();
  } else if (id == "unload_model") {
    if (auto transcription = app.try_state<managers::transcription::TranscriptionManager>())
      unload_model_from_tray(*transcription);
  } else if (id == "cancel") {
    signal_handle::cancel_operation(app);
  } else if (id == "quit") {
    if (auto host = app.try_state<tray::TrayHost>()) quit_from_tray(app, *host);
  } else if (starts_with(id, "model_select:", arg)) {
    choose_model(app, arg);
  } else if (starts_with(id, "note:", arg)) {
    notetaker::open_meeting_in_main(app, arg);
  } else if (starts_with(id, "meeting:", arg)) {
    if (auto notetaker = app.try_state<notetaker::Notetaker>())
      if (auto started = notetaker::join_and_start(notetaker, arg, true, notetaker::windows::popup_windows()); !started)
        log::warn(kAppTarget, "Join + Start from tray: {}", started.error());
  }
}

}  // namespace orvak::app
