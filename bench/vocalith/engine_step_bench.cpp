// The autoregressive engines' own cost per decoder step, beyond the models' run time: a whole
// transcription of the synthetic model minus the same encoder run and the same number of bare
// decoder runs with inputs of the step's shapes. And SenseVoice over 30 s of audio, end to end.
// Each reports the CPU of the whole process beside the wall time (ONNX Runtime's pool threads
// included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/process_cpu.h"
#include "vocalith/onnx/canary/canary.h"
#include "vocalith/onnx/cohere/cohere.h"
#include "vocalith/onnx/moonshine/model.h"
#include "vocalith/onnx/sense_voice/sense_voice.h"
#include "vocalith/onnx/session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vocalith::onnx::NamedInput;
using vocalith::onnx::Value;

fs::path models(const std::string& family, const std::string& folder) {
  return fs::path(ORVAK_TEST_ONNX_MODELS) / family / folder;
}
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times `transcribe` and `bare_runs` back to back in each iteration, so that a slow spell of the
// machine tends to fall on both, and charges the difference of the two sums to the engine. `steps`
// must be above zero, since it divides the result, and must match the number of decoder runs in
// both callables, or the per-step figure is off.
template <class Transcribe, class Bare>
void measure(benchmark::State& state, size_t steps, Transcribe transcribe, Bare bare_runs) {
  double total = 0.0, bare = 0.0;
  orvak::bench::ProcessCpu cpu(state);
  for (auto _ : state) {
    auto t0 = Clock::now();
    transcribe();
    auto t1 = Clock::now();
    bare_runs();
    auto t2 = Clock::now();
    total += seconds(t1 - t0);
    bare += seconds(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["steps"] = static_cast<double>(steps);
  // The mean difference per iteration, spread over the steps, in microseconds: 30 ms against 27.6
  // ms with 12 steps gives 2.4 ms / 12 = 200. It drops below zero when the bare runs happen to
  // take longer than the transcription.
  state.counters["overhead_us_per_step"] = (total - bare) / n / static_cast<double>(steps) * 1e6;
  state.counters["model_ms_per_call"] = bare / n * 1e3;
}

void BM_MoonshineStepOverhead(benchmark::State& state) {
  const fs::path dir = models("moonshine", "alternate");
  auto engine = vocalith::onnx::moonshine::MoonshineEngine::load(dir);
  // Separate sessions on models from the same folder, so the bare runs reach ONNX Runtime without
  // passing through the engine's decoding loop.
  auto enc = vocalith::onnx::create_session(dir / "encoder_model.onnx");
  auto dec = vocalith::onnx::create_session(dir / "decoder_model_merged.onnx");
  if (!engine || !enc || !dec) return state.SkipWithError("synthetic Moonshine model missing: build the tests first");
  const std::vector<float> audio(4 * 16000, 0.01f);
  auto ids = engine->transcribe(audio, 24);
  if (!ids) return state.SkipWithError("transcription failed");
  // Counted from a real run with the same arguments as the timed call, so the bare loop makes as
  // many decoder runs as the engine does.
  const size_t steps = ids->size();  // the predicted tokens and the end token's step

  auto input = Value::copy_of<float>(audio, {1, static_cast<int64_t>(audio.size())});
  auto hidden = enc->run({{"input_values", &*input}})->take("last_hidden_state");
  // The encoder's output length sizes the encoder caches below, so it is read from a real run on
  // this audio.
  const int64_t positions = hidden.shape()[1];
  auto token = Value::copy_of<int64_t>(std::vector<int64_t>{11}, {1, 1});
  // A plain array, because std::vector<bool> packs its bits and cannot be viewed as a span of
  // bool.
  bool flag[] = {true};
  auto cache_flag = Value::copy_of<bool>(std::span<const bool>(flag, 1), {1});
  std::vector<std::string> names;
  std::vector<Value> caches;
  // Eight layers, each with a key and a value for decoder and encoder, give 32 tensors. The
  // decoder ones hold a single past position, the encoder ones every encoder position. Zeros will
  // do, as the results of the bare runs are never read.
  for (int l = 0; l < 8; ++l) {
    for (const char* kind : {"decoder", "encoder"}) {
      for (const char* part : {"key", "value"}) {
        names.push_back("past_key_values." + std::to_string(l) + "." + kind + "." + part);
        const bool cross = std::string(kind) == "encoder";
        auto zeros = Value::zeros<float>({1, 8, cross ? positions : 1, 52});
        caches.push_back(std::move(*zeros));
      }
    }
  }
  std::vector<NamedInput> inputs{{"input_ids", &*token}, {"encoder_hidden_states", &hidden},
                                 {"use_cache_branch", &*cache_flag}};
  // Pointers are taken only once both vectors are full: a push_back during the fill could move the
  // strings and tensors and leave the inputs dangling. Both vectors must stay unchanged until
  // `measure` returns.
  for (size_t i = 0; i < names.size(); ++i) inputs.push_back({names[i].c_str(), &caches[i]});
  measure(
      state, steps, [&] { benchmark::DoNotOptimize(engine->transcribe(audio, 24)); },
      [&] {
        benchmark::DoNotOptimize(enc->run({{"input_values", &*input}}));
        // The same inputs go in every time and the results are dropped, so the cache never grows
        // from one run to the next.
        for (size_t i = 0; i < steps; ++i) benchmark::DoNotOptimize(dec->run(inputs));
      });
}
BENCHMARK(BM_MoonshineStepOverhead)->Unit(benchmark::kMillisecond);

void BM_CohereStepOverhead(benchmark::State& state) {
  const fs::path dir = models("cohere", "model");
  auto engine = vocalith::onnx::cohere::CohereEngine::load(dir);
  auto enc = vocalith::onnx::create_session(dir / "cohere-encoder.int8.onnx");
  auto dec = vocalith::onnx::create_session(dir / "cohere-decoder.int8.onnx");
  if (!engine || !enc || !dec) return state.SkipWithError("synthetic Cohere model missing: build the tests first");
  const std::vector<float> audio(16000, 0.01f);
  // Set by hand to what the synthetic model yields for this audio; another model or input needs a
  // new count.
  const size_t steps = 4;  // language word, two words, the end token
  auto input = Value::copy_of<float>(audio, {1, static_cast<int64_t>(audio.size())});
  auto encoded = enc->run({{"audio", &*input}});
  Value cross_k = encoded->take("n_layer_cross_k"), cross_v = encoded->take("n_layer_cross_v");
  // Each cache holds 8 x 8 x 1024 x 128 floats, which is 32 MiB, so the pair is made once out here
  // and its allocation stays out of the timings.
  auto k = Value::zeros<float>({8, 1, 8, 1024, 128});
  auto v = Value::zeros<float>({8, 1, 8, 1024, 128});
  auto tokens = Value::copy_of<int64_t>(std::vector<int64_t>{4, 5, 6, 11, 11, 7, 8, 9, 10}, {1, 9});
  // The empty shape makes this a scalar, a tensor of rank zero with one element.
  auto offset = Value::copy_of<int64_t>(std::vector<int64_t>{0}, std::span<const int64_t>());
  measure(
      state, steps, [&] { benchmark::DoNotOptimize(engine->transcribe(audio, {})); },
      [&] {
        benchmark::DoNotOptimize(enc->run({{"audio", &*input}}));
        for (size_t i = 0; i < steps; ++i) {
          benchmark::DoNotOptimize(dec->run({{"tokens", &*tokens}, {"in_n_layer_self_k_cache", &*k},
                                             {"in_n_layer_self_v_cache", &*v}, {"n_layer_cross_k", &cross_k},
                                             {"n_layer_cross_v", &cross_v}, {"offset", &*offset}}));
        }
      });
}
BENCHMARK(BM_CohereStepOverhead)->Unit(benchmark::kMillisecond);

void BM_CanaryStepOverhead(benchmark::State& state) {
  const fs::path dir = models("canary", "repeat");
  auto engine = vocalith::onnx::canary::CanaryEngine::load(dir);
  auto pre = vocalith::onnx::create_session(dir / "nemo128.onnx");
  auto enc = vocalith::onnx::create_session(dir / "encoder-model.onnx");
  auto dec = vocalith::onnx::create_session(dir / "decoder-model.onnx");
  if (!engine || !pre || !enc || !dec) return state.SkipWithError("synthetic Canary model missing: build the tests first");
  const std::vector<float> audio(16000, 0.01f);
  const size_t steps = 12;  // three prompt words, eight repeats, the guard's step
  const int64_t n = static_cast<int64_t>(audio.size());
  auto wave = Value::copy_of<float>(audio, {1, n});
  auto lens = Value::copy_of<int64_t>(std::vector<int64_t>{n}, {1});
  auto p = pre->run({{"waveforms", &*wave}, {"waveforms_lens", &*lens}});
  auto e = enc->run({{"audio_signal", p->find("features")}, {"length", p->find("features_lens")}});
  Value emb = e->take("encoder_embeddings"), mask = e->take("encoder_mask");
  auto ids = Value::copy_of<int64_t>(std::vector<int64_t>{17}, {1, 1});
  auto mems = Value::zeros<float>({2, 1, 12, 4});
  measure(
      state, steps, [&] { benchmark::DoNotOptimize(engine->transcribe(audio, {})); },
      [&] {
        // Preprocessor and encoder run again in here because a transcription includes them; left
        // out, their time would be counted as step overhead.
        auto pp = pre->run({{"waveforms", &*wave}, {"waveforms_lens", &*lens}});
        benchmark::DoNotOptimize(enc->run({{"audio_signal", pp->find("features")}, {"length", pp->find("features_lens")}}));
        for (size_t i = 0; i < steps; ++i) {
          benchmark::DoNotOptimize(dec->run({{"input_ids", &*ids}, {"encoder_embeddings", &emb},
                                             {"encoder_mask", &mask}, {"decoder_mems", &*mems}}));
        }
      });
}
BENCHMARK(BM_CanaryStepOverhead)->Unit(benchmark::kMillisecond);

void BM_SenseVoiceThirtySeconds(benchmark::State& state) {
  auto engine = vocalith::onnx::sense_voice::SenseVoiceEngine::load(models("sense_voice", "model"));
  if (!engine) return state.SkipWithError("synthetic SenseVoice model missing: build the tests first");
  std::vector<float> audio(30 * 16000);
  // A repeatable pattern instead of random noise: 7919 and 200 share no factor, so every 200
  // samples pass through all 200 levels from 0 to 0.0995. Sample 1 gives 7919 % 200 = 119, thus
  // 0.0595.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * static_cast<float>((i * 7919) % 200) / 200.0f;
  orvak::bench::ProcessCpu cpu(state);
  for (auto _ : state) benchmark::DoNotOptimize(engine->transcribe(audio, "auto", true));
}
BENCHMARK(BM_SenseVoiceThirtySeconds)->Unit(benchmark::kMillisecond);

}  // namespace
