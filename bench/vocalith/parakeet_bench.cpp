// The Parakeet decoder loop's own cost per emitted token, beyond the models' run time: the
// whole transcription of the synthetic model minus the same number of bare session runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "bench/support/process_cpu.h"
#include "vocalith/onnx/parakeet/parakeet.h"
#include "vocalith/onnx/session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vocalith::onnx::Value;

fs::path model_dir() { return fs::path(ORVAK_TEST_ONNX_MODELS) / "parakeet" / "model"; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ParakeetDecoderOverheadPerToken(benchmark::State& state) {
  auto engine = vocalith::onnx::parakeet::ParakeetEngine::load(model_dir());
  auto pre = vocalith::onnx::create_session(model_dir() / "nemo128.onnx");
  auto enc = vocalith::onnx::create_session(model_dir() / "encoder-model.onnx");
  auto dec = vocalith::onnx::create_session(model_dir() / "decoder_joint-model.onnx");
  if (!engine || !pre || !enc || !dec) {
    state.SkipWithError("synthetic Parakeet model missing: build the tests first");
    return;
  }
  const size_t samples = 36000;
  std::vector<float> row(samples, 0.0f);
  const int64_t lens[] = {static_cast<int64_t>(samples)};

  // How many decoder runs one transcription makes: one per token, plus one blank per frame
  // that did not reach the ten-symbol limit.
  auto first = engine->transcribe(row, 1, lens);
  // `front()` below needs at least one result, so an empty batch ends here too.
  if (!first || first->empty()) {
    state.SkipWithError("transcription failed");
    return;
  }
  const auto& r = first->front();
  // Counts the tokens at each timestamp. A float works as the key only because tokens of one frame
  // are taken to carry the identical value; the count of full frames relies on that.
  std::map<float, int> per_frame;
  for (float t : r.timestamps) ++per_frame[t];
  int full_frames = 0;
  for (auto& [t, n] : per_frame) full_frames += n >= vocalith::onnx::parakeet::ParakeetEngine::kMaxSymbolsPerFrame;
  // One feature frame per 160 samples and one encoder frame per eight of those, rounded up: 36000
  // / 160 = 225, and (225 + 7) / 8 = 29.
  const size_t frames = (samples / 160 + 7) / 8;
  const size_t tokens = r.tokens.size();
  // For example, 40 tokens over 29 frames, two of them full, give 40 + 29 - 2 = 67 runs.
  const size_t runs = tokens + frames - static_cast<size_t>(full_frames);

  auto wave = Value::copy_of<float>(row, {1, static_cast<int64_t>(samples)});
  auto wave_lens = Value::copy_of<int64_t>(lens, {1});
  // One encoder frame, one target and zeroed states serve for every decoder run; the bare loop
  // feeds them unchanged, so no run depends on the one before.
  auto frame = Value::zeros<float>({1, 4, 1});
  auto targets = Value::zeros<int32_t>({1, 1});
  auto target_len = Value::copy_of<int32_t>(std::vector<int32_t>{1}, {1});
  auto s1 = Value::zeros<float>({2, 1, 8});
  auto s2 = Value::zeros<float>({2, 1, 8});

  double total = 0.0, bare = 0.0;
  orvak::bench::ProcessCpu cpu(state);  // the whole process, ONNX Runtime's threads included
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto out = engine->transcribe(row, 1, lens);
    auto t1 = Clock::now();
    auto p = pre->run({{"waveforms", &*wave}, {"waveforms_lens", &*wave_lens}});
    auto e = enc->run({{"audio_signal", p->find("features")}, {"length", p->find("features_lens")}});
    for (size_t i = 0; i < runs; ++i) {
      auto d = dec->run({{"encoder_outputs", &*frame}, {"targets", &*targets}, {"target_length", &*target_len},
                         {"input_states_1", &*s1}, {"input_states_2", &*s2}});
      benchmark::DoNotOptimize(d);
    }
    auto t2 = Clock::now();
    // Outside the timed span; `out` is also freed only at the end of the iteration, so its release
    // counts towards neither sum.
    benchmark::DoNotOptimize(out);
    total += seconds(t1 - t0);
    bare += seconds(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["decoder_runs"] = static_cast<double>(runs);
  state.counters["overhead_us_per_token"] = (total - bare) / n / static_cast<double>(tokens) * 1e6;
  // The two extra runs are the preprocessor's and the encoder's, so this is a mean over all
  // session runs, not the decoder's alone: 67 decoder runs mean a division by 69.
  state.counters["model_us_per_run"] = bare / n / static_cast<double>(runs + 2) * 1e6;
}
BENCHMARK(BM_ParakeetDecoderOverheadPerToken)->Unit(benchmark::kMillisecond);

}  // namespace
