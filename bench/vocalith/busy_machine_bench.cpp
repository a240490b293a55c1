// The ONNX Runtime engines on a busy machine: each engine's transcription of the synthetic test
// model, quiet and then beside one busy-loop process per core, in turn within each round.
// Counters (medians over the rounds): quiet_ms / busy_ms (wall), quiet_cpu_ms / busy_cpu_ms
// (CPU of this whole process, ONNX Runtime's pool threads included), wall_ratio, cpu_ratio.
// Targets: wall_ratio at most 2.5, cpu_ratio at most 1.3. The streaming Moonshine case is the
// live preview's work: the growing recording transcribed again after every second of it.
// ORVAK_BENCH_ROUNDS sets the rounds (default 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "tests/support/busy_cores.h"
#include "perf/perf.h"
#include "vocalith/onnx/canary/canary.h"
#include "vocalith/onnx/gigaam/gigaam.h"
#include "vocalith/onnx/moonshine/model.h"
#include "vocalith/onnx/moonshine/streaming.h"
#include "vocalith/onnx/parakeet/parakeet.h"
#include "vocalith/onnx/sense_voice/sense_voice.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path models(const std::string& family, const std::string& folder) {
  return fs::path(ORVAK_TEST_ONNX_MODELS) / family / folder;
}

int rounds() { return orvak::bench::rounds(5); }

std::vector<float> audio(size_t seconds) {
  std::vector<float> a(seconds * 16000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = 0.1f * static_cast<float>((i * 7919) % 200) / 200.0f - 0.05f;
  return a;
}

// Wall and process CPU seconds of one call of `work`; nothing when it failed.
std::optional<std::pair<double, double>> timed(const std::function<bool()>& work) {
  const auto cpu = orvak::perf::process_cpu_seconds();
  const auto start = Clock::now();
  const bool ok = work();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto cpu_end = orvak::perf::process_cpu_seconds();
  if (!ok || !cpu || !cpu_end) return std::nullopt;
  return std::make_pair(wall, *cpu_end - *cpu);
}

void quiet_then_busy(benchmark::State& state, const std::function<bool()>& work) {
  if (!work()) return state.SkipWithError("the engine failed (build the tests first: the synthetic models)");
  std::vector<double> quiet, busy, quiet_cpu, busy_cpu, wall_ratio, cpu_ratio;
  unsigned cores = 0;
  for (auto _ : state) {
    auto q = timed(work);
    std::optional<std::pair<double, double>> b;
    {
      orvak::test::BusyPrograms loops(std::chrono::minutes(10));
      cores = loops.count();
      b = timed(work);
    }
    if (!q || !b) return state.SkipWithError("the engine failed");
    quiet.push_back(q->first);
    busy.push_back(b->first);
    quiet_cpu.push_back(q->second);
    busy_cpu.push_back(b->second);
    wall_ratio.push_back(b->first / q->first);
    cpu_ratio.push_back(b->second / q->second);
    state.SetIterationTime(b->first);
  }
  state.counters["busy_loops"] = cores;
  state.counters["quiet_ms"] = orvak::bench::median(quiet) * 1e3;
  state.counters["busy_ms"] = orvak::bench::median(busy) * 1e3;
  state.counters["quiet_cpu_ms"] = orvak::bench::median(quiet_cpu) * 1e3;
  state.counters["busy_cpu_ms"] = orvak::bench::median(busy_cpu) * 1e3;
  state.counters["wall_ratio"] = orvak::bench::median(wall_ratio);
  state.counters["cpu_ratio"] = orvak::bench::median(cpu_ratio);
}

void BM_ParakeetQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::parakeet::ParakeetEngine::load(models("parakeet", "model"));
  if (!engine) return state.SkipWithError("synthetic Parakeet model missing: build the tests first");
  const auto a = audio(10);
  const int64_t lens[] = {static_cast<int64_t>(a.size())};
  quiet_then_busy(state, [&] { return engine->transcribe(a, 1, lens).ok(); });
}

void BM_MoonshineQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::moonshine::MoonshineEngine::load(models("moonshine", "alternate"));
  if (!engine) return state.SkipWithError("synthetic Moonshine model missing: build the tests first");
  const auto a = audio(10);
  quiet_then_busy(state, [&] { return engine->transcribe(a, 24).ok(); });
}

void BM_SenseVoiceQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::sense_voice::SenseVoiceEngine::load(models("sense_voice", "model"));
  if (!engine) return state.SkipWithError("synthetic SenseVoice model missing: build the tests first");
  const auto a = audio(30);
  quiet_then_busy(state, [&] { return engine->transcribe(a, "auto", true).ok(); });
}

void BM_GigaAMQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::gigaam::GigaAMEngine::load(models("gigaam", "model"));
  if (!engine) return state.SkipWithError("synthetic GigaAM model missing: build the tests first");
  const auto a = audio(10);
  quiet_then_busy(state, [&] { return engine->transcribe(a).ok(); });
}

void BM_CanaryQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::canary::CanaryEngine::load(models("canary", "repeat"));
  if (!engine) return state.SkipWithError("synthetic Canary model missing: build the tests first");
  const auto a = audio(10);
  // One transcription of the synthetic model takes some 15 ms, too short a span to mean much
  // beside the scheduler's own time slices: one measured run is twenty of them.
  quiet_then_busy(state, [&] {
    for (int i = 0; i < 20; ++i)
      if (!engine->transcribe(a, {})) return false;
    return true;
  });
}

void BM_StreamingPreviewQuietThenBusy(benchmark::State& state) {
  auto engine = vocalith::onnx::moonshine::MoonshineStreamingEngine::load(models("moonshine_streaming", "model"),
                                                                         vocalith::onnx::Quantization::FP32);
  if (!engine) return state.SkipWithError("synthetic streaming Moonshine model missing: build the tests first");
  const auto a = audio(10);
  quiet_then_busy(state, [&] {
    for (size_t seconds = 1; seconds <= 10; ++seconds)
      if (!engine->transcribe(std::span<const float>(a.data(), seconds * 16000))) return false;
    return true;
  });
}

#define QUIET_THEN_BUSY(name) BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(rounds())
QUIET_THEN_BUSY(BM_ParakeetQuietThenBusy);
QUIET_THEN_BUSY(BM_MoonshineQuietThenBusy);
QUIET_THEN_BUSY(BM_SenseVoiceQuietThenBusy);
QUIET_THEN_BUSY(BM_GigaAMQuietThenBusy);
QUIET_THEN_BUSY(BM_CanaryQuietThenBusy);
QUIET_THEN_BUSY(BM_StreamingPreviewQuietThenBusy);

}  // namespace
