#pragma once
// Building the recorder's detector for the vad_backend setting: the inner detector wrapped in
// the smoothing one, with the frame counts the recorder hands it at each gated start.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "audio_toolkit/vad/smoothed_vad.h"
#include "settings/enums.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::vad {

inline constexpr std::string_view kVadModelResource = "resources/models/silero_vad_v4.onnx";

// "Silero" or "Earshot".
std::string_view vad_backend_display(settings::VadBackend backend);

// Where the Silero model is: in the application's resource folder, else the copy set-up
// installed for this source tree.
using ModelPathResolver = std::function<Result<std::filesystem::path>()>;
Result<std::filesystem::path> resolve_vad_model_path();

struct VadFrameCounts {
  size_t frame_size = 0;
  size_t prefill = 0;
  size_t hangover = 0;       // recordings in mode 1
  size_t onset = 0;
  size_t long_hangover = 0;  // mode 2, the live preview
};
// Each count a ceiling of its duration over the frame length (450 ms, 450 ms, 60 ms, 1650 ms).
VadFrameCounts vad_frame_counts(size_t frame_size);

struct BuiltVad {
  std::unique_ptr<SmoothedVad> vad;
  VadFrameCounts counts;
};

// Errors: "Failed to resolve VAD path: {}", "Failed to create SileroVad: Failed to create VAD: {}".
Result<BuiltVad> create_voice_activity_detector(settings::VadBackend backend,
                                                const ModelPathResolver& resolve = resolve_vad_model_path);

}  // namespace orvak::audio_toolkit::vad
