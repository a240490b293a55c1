#pragma once
// Front-end command handlers around the loaded model and the engines' accelerators (the
// command table binds them by name), and the start-up step that checks the native engine. All
// look the registered TranscriptionManager up in the application shell.

#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::transcription {

// Stored without a "settings-changed" event.
void set_model_unload_timeout(shell::AppHandle& app, settings::ModelUnloadTimeout timeout);
// {"is_loaded": bool, "current_model": string or null}
Result<std::string> get_model_load_status(shell::AppHandle& app);
// Releases the model without waiting for the worker.
Status<> unload_model_manually(shell::AppHandle& app);
// AvailableAccelerators as JSON text.
Result<std::string> get_available_accelerators(shell::AppHandle& app);

// The accelerator and GPU-device commands: they store the setting and set the registered
// manager's reload_pending (and lift its supervisor's GPU-unavailable mark).
Status<> change_transcribe_accelerator_setting(shell::AppHandle& app, settings::TranscribeAcceleratorSetting accelerator);
Status<> change_ort_accelerator_setting(shell::AppHandle& app, settings::OrtAcceleratorSetting accelerator);
Status<> change_transcribe_gpu_device(shell::AppHandle& app, std::optional<std::string> device);

// Start-up: logs the engine's devices once, on the registered manager's own thread.
void start_engine_initialisation(shell::AppHandle& app);

}  // namespace orvak::managers::transcription
