#pragma once
// The tray icon's click handlers: what each menu item does, and the history the tray reads.

#include <memory>
#include <string>

#include "tray/tray.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::history {
class HistoryManager;
}
namespace orvak::managers::transcription {
class TranscriptionManager;
}

namespace orvak::app {

// One click on a menu item, on the main thread. Every action but the model choice runs on
// this thread; failures are logged or dropped, never shown.
void handle_tray_menu_event(shell::AppHandle& app, const std::string& id);

// Saves what is being recorded (save_recordings_before_end), then ends the event loop.
void quit_from_tray(shell::AppHandle& app, tray::TrayHost& host);

// Starts unloading without waiting for the worker; "No model is currently loaded." otherwise.
void unload_model_from_tray(managers::transcription::TranscriptionManager& transcription);

// Switches the model (on the calling thread), logs the outcome and refreshes the tray.
void switch_model_from_tray(shell::AppHandle& app, const std::string& model_id);

// The tray's view of the dictation history.
std::shared_ptr<tray::TrayHistory> history_for_tray(std::shared_ptr<managers::history::HistoryManager> history);

}  // namespace orvak::app
