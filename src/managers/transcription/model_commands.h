#pragma once
// Front-end command handlers for the engines' accelerators (the command table binds them by
// name), and the start-up step that checks the native engine. All look the registered
// TranscriptionManager up in the application shell.

#include <optional>
#include <string>
#include <string_view>

#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::transcription {

// The accelerator and GPU-device commands: they store the setting and set the registered
// manager's reload_pending (and lift its supervisor's GPU-unavailable mark).
Status<> change_transcribe_accelerator_setting(shell::AppHandle& app, settings::TranscribeAcceleratorSetting accelerator);
Status<> change_ort_accelerator_setting(shell::AppHandle& app, settings::OrtAcceleratorSetting accelerator);
Status<> change_transcribe_gpu_device(shell::AppHandle& app, std::optional<std::string> device);

// Start-up: logs the engine's devices once, on the registered manager's own thread.
void start_engine_initialisation(shell::AppHandle& app);

}  // namespace orvak::managers::transcription
