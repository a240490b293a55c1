#pragma once
// Second launches of the program and the small front-end commands that reach the same
// actions: a forwarded command line becomes one action of the running instance.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace orvak::signal_handle {

enum class SecondInstanceAction { toggle_transcription, toggle_post_process, cancel, quit, show_main_window };

// The fixed priority: toggle transcription, then toggle with post-processing, then cancel, then
// quit, else show the main window. Only whole, byte-equal arguments count.
SecondInstanceAction second_instance_action(const std::vector<std::string>& args);

// How this module reaches the dictation coordinator; the coordinator registers it with the
// shell when it starts. Absent means no coordinator.
struct TranscriptionInput {
  // binding id, source text ("CLI" or "overlay"): one toggle press from a signal.
  std::function<void(std::string_view binding_id, std::string_view source)> send;
};

// How this module shows the main window; the desktop shell registers it.
struct MainWindow {
  std::function<void()> show;
};

// How this module ends the application as the tray's Quit does (what is being recorded is
// saved first); the desktop shell registers it. Reachable where no tray shows: the main window's
// Quit and `orvak --quit`.
struct QuitApplication {
  std::function<void()> quit;
};

// The recording binding of the dictation that is recording, if any; registered by the
// recording manager.
struct ActiveRecording {
  std::function<std::optional<std::string>()> binding;
};

// The single-instance guard's callback; runs on the main thread of the running instance.
// The working directory is not used.
void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

void send_transcription_input(shell::AppHandle& app, std::string_view binding_id, std::string_view source);

// Front-end commands.
void finish_recording(shell::AppHandle& app);
void cancel_operation(shell::AppHandle& app);
void show_main_window(shell::AppHandle& app);
// Ends the application as the tray's Quit does; nothing where no desktop shell registered it.
void quit_application(shell::AppHandle& app);
// Asks the front end to check for updates ("check-for-updates") unless update checks are off
// in the settings or locked off by TILVO_DISABLE_UPDATER.
void trigger_update_check(shell::AppHandle& app);

}  // namespace orvak::signal_handle
