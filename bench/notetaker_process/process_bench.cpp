// Meeting speech processing figures: speech regions over one hour of 16 kHz audio, echo
// removal for 500 microphone lines against 500 lines of the other side, and loading a track
// of one hour at 48 kHz (32-bit float, as the capture writes it) at 16 kHz. Run by hand; the
// targets are 100 ms, 10 ms and 3 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "notetaker/capture/float_wav_writer.h"
#include "notetaker/process/echo_removal.h"
#include "notetaker/process/speech_regions.h"
#include "notetaker/process/wav_loader.h"

namespace {

using namespace orvak::notetaker::process;

// Talk and pauses: 4 s of a voice-like signal, then 1.5 s of room noise, repeated.
std::vector<float> conversation(double seconds, uint32_t rate) {
  std::vector<float> out(static_cast<size_t>(seconds * rate));
  uint32_t noise = 12345;
  for (size_t i = 0; i < out.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float n = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.004f;
    const double t = static_cast<double>(i) / rate;
    const bool talking = std::fmod(t, 5.5) < 4.0;
    out[i] = n + (talking ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 180 * t) * std::sin(2 * M_PI * 3 * t)) : 0.0f);
  }
  return out;
}

void BM_FindSpeechRegionsOneHour(benchmark::State& state) {
  const auto audio = conversation(3600, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(find_speech_regions(audio));
}
BENCHMARK(BM_FindSpeechRegionsOneHour)->Unit(benchmark::kMillisecond);

void BM_DropEcho500x500(benchmark::State& state) {
  std::vector<TranscriptSegment> me, them;
  for (int i = 0; i < 500; ++i) {
    const std::int64_t at = i * 7000;
    me.push_back({"me", at, at + 4000, fmt::format("so I think we should ship version {} next week then", i)});
    them.push_back({"them", at + 500, at + 5000, fmt::format("Right, the review of release {} is on Monday", i)});
  }
  for (auto _ : state) benchmark::DoNotOptimize(drop_echo_segments(me, them));
}
BENCHMARK(BM_DropEcho500x500)->Unit(benchmark::kMillisecond);

void BM_LoadOneHourTrackAt16k(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("orvak-bench-{}.wav", ::getpid());
  {
    auto w = orvak::notetaker::capture::FloatWavWriter::create(path, 48000);
    const auto minute = conversation(60, 48000);
    for (int m = 0; m < 60 && w; ++m) (void)w->append(minute);
    if (!w || !w->finish()) state.SkipWithError("could not write the track");
  }
  for (auto _ : state) {
    auto samples = orvak::notetaker::process::load_wav_resampled_16k(path);
    if (!samples) state.SkipWithError(samples.error().c_str());
    benchmark::DoNotOptimize(samples);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadOneHourTrackAt16k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
