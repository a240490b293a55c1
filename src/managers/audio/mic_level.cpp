#include "managers/audio/mic_level.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "overlay/overlay.h"
#include "shell/app_handle.h"

namespace orvak::managers::audio {

std::atomic<uint64_t> LAST_MIC_LEVEL_EMIT_MS{0};

namespace {
constexpr uint64_t kMinGapMs = 32;

// The steady clock: a wall clock set back (by hand or by time synchronisation) would hold the
// meter still until it passed the time of the last event again.
uint64_t steady_clock_ms() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}
}  // namespace

void emit_mic_level_at(shell::AppHandle& app, float level, uint64_t now_ms) {
  if (!overlay::OVERLAY_ENABLED.load(std::memory_order_relaxed)) return;
  uint64_t last = LAST_MIC_LEVEL_EMIT_MS.load(std::memory_order_relaxed);
  uint64_t since = now_ms > last ? now_ms - last : 0;
  if (since <= kMinGapMs) return;
  LAST_MIC_LEVEL_EMIT_MS.store(now_ms, std::memory_order_relaxed);
  // The float's shortest text, so 0.7 travels as 0.7 and not as its double widening.
  std::string payload = std::isfinite(level) ? fmt::format("{}", level) : "null";
  (void)app.emit_to(overlay::kOverlayLabel, "mic-level", std::move(payload));
}

void emit_mic_level(shell::AppHandle& app, float level) {
  if (!overlay::OVERLAY_ENABLED.load(std::memory_order_relaxed)) return;
  emit_mic_level_at(app, level, steady_clock_ms());
}

}  // namespace orvak::managers::audio
