/*
 * Turns the command line of a second launch, and a few front-end commands, into actions of the
 * running program. The arguments are first reduced to one action, which is then carried out
 * through small callback records found through the application handle. Each record is looked up at
 * the moment of use, and where it or its callback is absent the request is dropped, in some cases
 * with a warning.
 */
#include "signal_handle/signal_handle.h"

#include <algorithm>

#include "log/log.h"
#include "settings/settings.h"
#include "signal_handle/cancel.h"
#include "utils/env_flag.h"

namespace orvak::signal_handle {
namespace {
bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace

// The first check that matches wins, whatever the order of the arguments: "--quit --cancel" gives
// cancel. An empty list, or one with unknown flags alone, shows the main window.
SecondInstanceAction second_instance_action(const std::vector<std::string>& args) {
  if (has(args, "--toggle-transcription")) return SecondInstanceAction::toggle_transcription;
  if (has(args, "--toggle-post-process")) return SecondInstanceAction::toggle_post_process;
  if (has(args, "--cancel")) return SecondInstanceAction::cancel;
  if (has(args, "--quit")) return SecondInstanceAction::quit;
  return SecondInstanceAction::show_main_window;
}

void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  switch (second_instance_action(args)) {
    case SecondInstanceAction::toggle_transcription: send_transcription_input(app, "transcribe", "CLI"); break;
    case SecondInstanceAction::toggle_post_process:
      send_transcription_input(app, "transcribe_with_post_process", "CLI");
      break;
    case SecondInstanceAction::cancel: cancel_current_operation(app); break;
    case SecondInstanceAction::quit: quit_application(app); break;
    case SecondInstanceAction::show_main_window: show_main_window(app); break;
  }
}

void send_transcription_input(shell::AppHandle& app, std::string_view binding_id, std::string_view source) {
  auto input = app.try_state<TranscriptionInput>();
  if (!input || !input->send) {
    log::warn("tilvo_app_lib::signal_handle", "TranscriptionCoordinator not initialized");
    return;
  }
  input->send(binding_id, source);
}

void finish_recording(shell::AppHandle& app) {
  auto recording = app.try_state<ActiveRecording>();
  if (!recording || !recording->binding) return;
  // Sends the same toggle as a press of the binding that is recording. Without a recording there
  // is no binding and nothing is sent, as a toggle could then start a dictation instead.
  if (auto binding = recording->binding()) send_transcription_input(app, *binding, "overlay");
}

void cancel_operation(shell::AppHandle& app) { cancel_current_operation(app); }

void show_main_window(shell::AppHandle& app) {
  auto window = app.try_state<MainWindow>();
  if (window && window->show) window->show();
}

void quit_application(shell::AppHandle& app) {
  auto quit = app.try_state<QuitApplication>();
  if (!quit || !quit->quit) {
    log::warn("tilvo_app_lib::signal_handle", "Quit requested, but no desktop shell is running");
    return;
  }
  quit->quit();
}

void trigger_update_check(shell::AppHandle& app) {
  if (!settings::get_settings(app).update_checks_enabled || utils::updater_disabled_by_env()) return;
  app.emit("check-for-updates", "null");
}

}  // namespace orvak::signal_handle
