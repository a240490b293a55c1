#pragma once
// Front-end commands around the loaded model, and the start-up step that checks the native
// engine. All look the registered TranscriptionManager up in the application shell.

#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::transcription {

// "never", "immediately", "min2", "min5", "min10", "min15", "hour1" or "sec15"; stored
// without a "settings-changed" event.
Status<> set_model_unload_timeout(shell::AppHandle& app, std::string_view timeout);
// {"is_loaded": bool, "current_model": string or null}
Result<std::string> get_model_load_status(shell::AppHandle& app);
// Releases the model without waiting for the worker.
Status<> unload_model_manually(shell::AppHandle& app);
// AvailableAccelerators as JSON text.
Result<std::string> get_available_accelerators(shell::AppHandle& app);

// Registers the commands above with the shell, and the accelerator and GPU-device commands
// (change_transcribe_accelerator_setting, change_ort_accelerator_setting,
// change_transcribe_gpu_device), which set the registered manager's reload_pending.
void register_model_commands(shell::AppHandle& app);

// Start-up: logs the engine's devices once, on the registered manager's own thread.
void start_engine_initialisation(shell::AppHandle& app);

}  // namespace orvak::managers::transcription
