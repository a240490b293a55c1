#pragma once
// The front-end commands around the loaded model, as typed handlers (the command table decodes
// the arguments and writes the answers). Those that need the transcription manager look the
// registered one up and fail with "the transcription manager is not running" without it.

#include <string>

#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::commands::models {

// Command "set_model_unload_timeout" (argument `timeout`). Stored without a
// "settings-changed" event.
void set_model_unload_timeout(shell::AppHandle& app, settings::ModelUnloadTimeout timeout);
// Command "get_model_load_status": {"is_loaded": bool, "current_model": string or null}.
Result<std::string> get_model_load_status(shell::AppHandle& app);
// Command "unload_model_manually": releases the model without waiting for the worker.
Status<> unload_model_manually(shell::AppHandle& app);
// Command "get_available_accelerators": AvailableAccelerators as JSON text (lists the
// engine's devices: blocking, for the blocking pool).
Result<std::string> get_available_accelerators(shell::AppHandle& app);

}  // namespace orvak::commands::models
