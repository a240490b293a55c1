// Cost of one frame through each detector: the Silero model (480 samples) and the built-in
// compact detector (256 samples), on a voiced-like signal, with the CPU of the whole process
// beside the wall time. The paced Silero case feeds one frame every 30 ms, as a recording does,
// so CPU that thread pools burn between frames shows in its process_cpu_ms (target: under 3 ms
// per frame).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "bench/support/process_cpu.h"

#include "audio_toolkit/vad/earshot_vad.h"
#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/vad_factory.h"

using namespace orvak::audio_toolkit::vad;
using orvak::Result;

namespace {
std::vector<float> signal(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 16000.0;
    double s = 0;
    for (int h = 1; h <= 10; ++h) s += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
    v[i] = static_cast<float>(0.2 * s);
  }
  return v;
}
}  // namespace

// Silero frames back to back, or paced at one every 30 ms as a recording feeds them (the
// reported time is then the frame's own wall time).
static void silero_frames(benchmark::State& state, bool paced) {
  auto path = resolve_vad_model_path();
  auto vad = path ? SileroVad::create(*path) : Result<std::unique_ptr<SileroVad>>(orvak::fail("no model path"));
  if (!vad) {
    state.SkipWithError(vad.error().c_str());
    return;
  }
  auto audio = signal(480 * 100);
  size_t i = 0;
  auto next = std::chrono::steady_clock::now();
  orvak::bench::ProcessCpu cpu(state);
  for (auto _ : state) {
    if (paced) {
      next += std::chrono::milliseconds(30);
      std::this_thread::sleep_until(next);
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto r = (*vad)->is_voice(std::span<const float>(audio.data() + (i % 100) * 480, 480));
    benchmark::DoNotOptimize(r);
    if (paced) state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ++i;
  }
  state.counters["frame_ms"] = 30;
}

static void BM_SileroFrame(benchmark::State& state) { silero_frames(state, false); }
BENCHMARK(BM_SileroFrame)->Unit(benchmark::kMicrosecond);

// 200 frames: 6 s of recording.
static void BM_SileroFramePacedAt30ms(benchmark::State& state) { silero_frames(state, true); }
BENCHMARK(BM_SileroFramePacedAt30ms)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

static void BM_EarshotFrame(benchmark::State& state) {
  EarshotVad vad;
  auto audio = signal(256 * 100);
  size_t i = 0;
  orvak::bench::ProcessCpu cpu(state);
  for (auto _ : state) {
    auto r = vad.is_voice(std::span<const float>(audio.data() + (i % 100) * 256, 256));
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.counters["frame_ms"] = 16;
}
BENCHMARK(BM_EarshotFrame)->Unit(benchmark::kMicrosecond);

static void BM_SmoothedEarshotFrame(benchmark::State& state) {
  auto built = create_voice_activity_detector(orvak::settings::VadBackend::earshot);
  auto audio = signal(256 * 100);
  size_t i = 0;
  for (auto _ : state) {
    auto r = built->vad->push_frame(std::span<const float>(audio.data() + (i % 100) * 256, 256));
    benchmark::DoNotOptimize(r);
    ++i;
  }
}
BENCHMARK(BM_SmoothedEarshotFrame)->Unit(benchmark::kMicrosecond);
