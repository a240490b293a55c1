#pragma once
// The recording overlay's microphone meter: levels from the recorder, thinned to at most one
// "mic-level" event every 33 ms, none while the overlay is switched off.

#include <atomic>
#include <cstdint>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::managers::audio {

// Steady-clock milliseconds of the last emitted event (0 at process start).
extern std::atomic<uint64_t> LAST_MIC_LEVEL_EMIT_MS;

void emit_mic_level(shell::AppHandle& app, float level);
// The same with the clock given (steady-clock milliseconds).
void emit_mic_level_at(shell::AppHandle& app, float level, uint64_t now_ms);

}  // namespace orvak::managers::audio
