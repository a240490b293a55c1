// The Whisper engine's own cost: 10 s of speech transcribed by the tiny test model through a
// real worker process (request frame, the library's checks and result records, reply frame)
// and by whisper.cpp called directly in this process with the same model and parameters
// (one thread, greedy decoding without temperature fallback, token timestamps, English).
// Target: the worker within 5 % of whisper.cpp alone ("overhead_pct" of BM_WorkerAgainstDirect).
#include "bench/murmex_whisper/direct_whisper.h"
#include "engine_supervisor/protocol/codec.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/worker_process.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace orvak::engine_supervisor::protocol;
using Clock = std::chrono::steady_clock;

const std::string kModel = std::string(ORVAK_TEST_WHISPER_MODELS) + "/tiny-whisper.bin";

const std::vector<float>& ten_seconds() {
  static const std::vector<float> samples = [] {
    const std::vector<float> speech =
        orvak::test::to_float(orvak::test::make_speech("This is a dictation for the speech engine benchmark.", 16000));
    std::vector<float> out;
    while (out.size() < 160'000) out.insert(out.end(), speech.begin(), speech.end());
    out.resize(160'000);
    return out;
  }();
  return samples;
}

RunOptions worker_options() {
  RunOptions o;
  o.timestamps = TimestampKind::Auto;
  o.language = "en";
  o.spec_k_drafts = -1;
  WhisperRunOptions w;
  w.temperature_inc = 0.0f;
  o.family = w;
  return o;
}

whisper_full_params direct_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = 1;  // what the engine gives a model this narrow
  p.language = "en";
  p.token_timestamps = true;
  p.temperature_inc = 0.0f;
  p.print_progress = p.print_realtime = p.print_timestamps = false;
  return p;
}

struct Direct {
  whisper_context* ctx = nullptr;
  whisper_state* state = nullptr;
  Direct() {
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    orvak::bench::load_direct_whisper_backend();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    ctx = whisper_init_from_file_with_params_no_state(kModel.c_str(), cp);
    if (ctx) state = whisper_init_state(ctx);
  }
  ~Direct() {
    if (state) whisper_free_state(state);
    if (ctx) whisper_free(ctx);
  }
  bool run() {
    const auto& s = ten_seconds();
    return whisper_full_with_state(ctx, state, direct_params(), s.data(), static_cast<int>(s.size())) == 0;
  }
};

struct Worker {
  orvak::test::WorkerProcess process{{}, {{"ORVAK_TRANSCRIBE_LIBRARY", ORVAK_WHISPER_LIBRARY}}};
  bool loaded = false;
  Worker() {
    auto r = process.call(req::Load{kModel, Backend::Auto, DeviceAuto{}});
    loaded = r && std::holds_alternative<resp::Loaded>(*r);
  }
  bool run() {
    auto r = process.call(req::Run{worker_options()}, ten_seconds());
    return r && std::holds_alternative<resp::TranscriptReply>(*r);
  }
};

void BM_DirectWhisperCpp10s(benchmark::State& state) {
  Direct direct;
  if (!direct.state) return state.SkipWithError("whisper.cpp did not load the model");
  for (auto _ : state)
    if (!direct.run()) return state.SkipWithError("whisper.cpp run failed");
}
BENCHMARK(BM_DirectWhisperCpp10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Worker10s(benchmark::State& state) {
  Worker worker;
  if (!worker.loaded) return state.SkipWithError("the worker did not load the model");
  for (auto _ : state)
    if (!worker.run()) return state.SkipWithError("no transcript");
}
BENCHMARK(BM_Worker10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both paths in turn within each iteration, so that a busy machine slows both alike.
void BM_WorkerAgainstDirect(benchmark::State& state) {
  Direct direct;
  Worker worker;
  if (!direct.state || !worker.loaded) return state.SkipWithError("a model did not load");
  double direct_ms = 0, worker_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!direct.run()) return state.SkipWithError("whisper.cpp run failed");
    auto t1 = Clock::now();
    if (!worker.run()) return state.SkipWithError("no transcript");
    auto t2 = Clock::now();
    direct_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    worker_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct_ms / n;
  state.counters["worker_ms"] = worker_ms / n;
  state.counters["overhead_pct"] = direct_ms > 0 ? (worker_ms - direct_ms) / direct_ms * 100.0 : 0.0;
}
BENCHMARK(BM_WorkerAgainstDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
