// Log-mel features of 60 s of 16 kHz audio, for each variant (target: under 30 ms on one core).
#include <benchmark/benchmark.h>

#include <cmath>

#include "vocalith/features/mel.h"

namespace {

// Two sine tones, 220 Hz and 3100 Hz, over 960,000 samples. The amplitudes add up to at most 0.3 +
// 0.05 = 0.35, so the signal stays well inside -1 to 1, and both benchmarks get the same input.
std::vector<float> minute_of_audio() {
  std::vector<float> x(60 * 16000);
  for (size_t i = 0; i < x.size(); ++i) {
    float t = static_cast<float>(i) / 16000.0f;
    x[i] = 0.3f * std::sin(6.2831855f * 220.0f * t) + 0.05f * std::sin(6.2831855f * 3100.0f * t);
  }
  return x;
}

void BM_LogMelPreemphasis60s(benchmark::State& state) {
  auto x = minute_of_audio();
  // Signal and configuration are made before the loop, so only the feature computation is timed.
  const auto c = vocalith::features::sense_voice_mel_config(false);
  for (auto _ : state) benchmark::DoNotOptimize(vocalith::features::compute_log_mel(x, c));
}
BENCHMARK(BM_LogMelPreemphasis60s)->Unit(benchmark::kMillisecond);

void BM_LogMelPlain60s(benchmark::State& state) {
  auto x = minute_of_audio();
  const auto c = vocalith::features::gigaam_mel_config();
  for (auto _ : state) benchmark::DoNotOptimize(vocalith::features::compute_log_mel(x, c));
}
BENCHMARK(BM_LogMelPlain60s)->Unit(benchmark::kMillisecond);

}  // namespace
