#pragma once
// Front-end commands that choose how the speech engines use hardware. They store the setting,
// set the transcription manager's `reload_pending` flag (passed in, so that the next
// dictation's model kickoff reloads a loaded model), and (for the native engine) lift the
// supervisor's GPU-unavailable mark so the next load may try the GPU again. The transcription
// manager registers them as commands.

#include "engine_supervisor/supervisor/worker_process.h"
#include "utils/result.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::engine_supervisor::supervisor {

// `accelerator` is "auto", "cpu" or "gpu"; anything else is an unknown-variant error.
Status<> change_transcribe_accelerator_setting(shell::AppHandle& app, SupervisorShared& shared,
                                               std::atomic<bool>& reload_pending,
                                               std::string_view accelerator);
// `accelerator` is "auto", "cpu", "cuda", "directml" or "rocm".
Status<> change_ort_accelerator_setting(shell::AppHandle& app, std::atomic<bool>& reload_pending,
                                        std::string_view accelerator);
// Any device key is stored; nothing clears the choice.
Status<> change_transcribe_gpu_device(shell::AppHandle& app, SupervisorShared& shared,
                                      std::atomic<bool>& reload_pending, std::optional<std::string> device);

}  // namespace orvak::engine_supervisor::supervisor
