// Worker round trips: encode 30 s of audio, pipe it through a real worker, decode the reply
// (target under 5 ms); and worker start to ready, spawn plus Hello (target under 50 ms).
// Runs the orvak executable of the same build tree.
#include "engine_supervisor/protocol/codec.h"
#include "tests/support/worker_process.h"
#include "tests/support/standin_engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using namespace orvak::engine_supervisor::protocol;

std::string model_file() {
  static std::string path = [] {
    std::string p = std::filesystem::temp_directory_path() / ("orvak-bench-model-" + std::to_string(getpid()) + ".json");
    std::ofstream(p) << R"({"runs":[{"echo":"audio","timestamp_kind":2,"segments":[{"t0_ms":0,"t1_ms":30000,"text":"scripted"}]}]})";
    return p;
  }();
  return path;
}

void BM_RoundTrip30sAudio(benchmark::State& state) {
  orvak::test::WorkerProcess worker;
  if (!worker.call(req::Load{model_file(), Backend::Auto, DeviceAuto{}})) {
    state.SkipWithError("worker did not load the model");
    return;
  }
  std::vector<float> samples(480'000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 320) / 320.0f - 0.5f;
  for (auto _ : state) {
    auto reply = worker.call(req::Run{}, samples);
    if (!reply || !std::holds_alternative<resp::TranscriptReply>(*reply)) {
      state.SkipWithError("no transcript");
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 480'000 * 4);
}
BENCHMARK(BM_RoundTrip30sAudio)->Unit(benchmark::kMillisecond);

void BM_EncodeDecodeOnly30sAudio(benchmark::State& state) {
  std::vector<float> samples(480'000, 0.25f);
  for (auto _ : state) {
    auto frame = encode_request_frame(req::Run{}, samples);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_EncodeDecodeOnly30sAudio)->Unit(benchmark::kMillisecond);

void BM_WorkerStartToReady(benchmark::State& state) {
  for (auto _ : state) {
    orvak::test::WorkerProcess worker;
    auto hello = worker.call(req::Hello{true});
    if (!hello) {
      state.SkipWithError("no hello");
      return;
    }
    state.PauseTiming();
    worker.close_input();
    worker.wait_exit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkerStartToReady)->Unit(benchmark::kMillisecond);

}  // namespace
