/*
 * Chooses the inner detector by the backend setting, reads its frame size, turns fixed durations
 * into frame counts for that size and wraps the detector in a SmoothedVad. The model path is
 * looked up only for the Silero backend, through a resolver the caller can replace. Path and model
 * failures come back as errors, while a frame size of zero aborts the process.
 */
#include "audio_toolkit/vad/vad_factory.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "log/log.h"
#include "resource_dir/resource_dir.h"

namespace orvak::audio_toolkit::vad {

namespace {
constexpr const char* kTarget = "tilvo_app_lib::managers::audio";

// Durations arrive as samples at 16 kHz times 1000, so 450 ms is 7,200,000. Adding denom - 1
// rounds up: at 512 samples a frame, 7,200,000 / 512,000 is 14.06 and gives 15. A frame_size of 0
// would divide by zero.
size_t frames_for(uint64_t samples_x1000, size_t frame_size) {
  uint64_t denom = static_cast<uint64_t>(frame_size) * 1000;
  return static_cast<size_t>((samples_x1000 + denom - 1) / denom);
}
}  // namespace

std::string_view vad_backend_display(settings::VadBackend backend) {
  return backend == settings::VadBackend::silero ? "Silero" : "Earshot";
}

Result<std::filesystem::path> resolve_vad_model_path() {
  std::error_code ec;
  auto resolved = resource_dir::resolve_resource(kVadModelResource);
  if (resolved && std::filesystem::exists(*resolved, ec)) return *resolved;
#ifdef ORVAK_INSTALLED_VAD_MODEL
  std::filesystem::path installed = ORVAK_INSTALLED_VAD_MODEL;
  if (std::filesystem::exists(installed, ec)) return installed;
#endif
  // Reached when no existing file was found: the resource path is still handed back, so only an
  // unresolved resource folder gives an error.
  if (resolved) return *resolved;
  return fail("no resource folder beside the program or under its installation prefix");
}

VadFrameCounts vad_frame_counts(size_t frame_size) {
  VadFrameCounts c;
  c.frame_size = frame_size;
  c.prefill = frames_for(7'200'000, frame_size);
  c.hangover = c.prefill;
  c.onset = frames_for(960'000, frame_size);
  c.long_hangover = frames_for(26'400'000, frame_size);
  return c;
}

Result<BuiltVad> create_voice_activity_detector(settings::VadBackend backend, const ModelPathResolver& resolve) {
  std::unique_ptr<VoiceActivityDetector> inner;
  if (backend == settings::VadBackend::silero) {
    auto path = resolve();
    if (!path) return fail(fmt::format("Failed to resolve VAD path: {}", path.error()));
    auto silero = SileroVad::create(*path);
    if (!silero) return fail(fmt::format("Failed to create SileroVad: {}", silero.error()));
    inner = std::move(*silero);
  } else {
    inner = std::make_unique<EarshotVad>();
  }
  // Read now because inner is moved into the wrapper below.
  size_t f = inner->frame_size();
  if (f == 0) {
    std::fputs("VAD frame size must be non-zero\n", stderr);
    std::abort();
  }
  VadFrameCounts counts = vad_frame_counts(f);
  log::info(kTarget, "Initialized {} VAD backend ({} samples/frame)", vad_backend_display(backend), f);
  auto smoothed = std::make_unique<SmoothedVad>(std::move(inner), counts.prefill, counts.hangover, counts.onset);
  return BuiltVad{std::move(smoothed), counts};
}

}  // namespace orvak::audio_toolkit::vad
