// Meeting speech processing figures: speech regions over one hour of 16 kHz audio, echo
// removal for 500 microphone lines against 500 lines of the other side, loading a track
// of one hour at 48 kHz (32-bit float, as the capture writes it) at 16 kHz, and the peak
// memory of the full pass over one track of 1, 4.7 and 14 hours (16 kHz 32-bit float, with an
// engine that answers at once), read in pieces as it is now and, beside it, held whole as it
// was ("whole"). Run by hand; the targets are 100 ms, 10 ms, 3 s, and a peak of the pass in
// pieces that does not grow with the track's length (at most a few hundred MB). The 14-hour
// track takes 3.2 GB of disk in the temporary folder while it runs, and its whole pass 3.3 GB
// of memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench/support/child_peak.h"
#include "notetaker/capture/float_wav_writer.h"
#include "notetaker/process/echo_removal.h"
#include "notetaker/process/full_pass.h"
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

struct InstantEngine final : PassEngine {
  std::optional<std::string> loaded_model() override { return std::string("call"); }
  orvak::Status<> load_model(const std::string&) override { return orvak::done; }
  orvak::Result<std::string> transcribe(std::vector<float> samples) override {
    benchmark::DoNotOptimize(samples.data());
    return std::string("words");
  }
};

// The pass as it was before it read in pieces: both tracks loaded whole, then cut.
bool whole_pass(const std::filesystem::path& me) {
  auto samples = load_wav_resampled_16k(me);
  if (!samples) return false;
  InstantEngine engine;
  std::size_t finished = 0;
  const auto regions = find_speech_regions(*samples);
  auto segments = transcribe_regions(engine, *samples, regions, "me", regions.size(), finished, {});
  return !segments.empty();
}

bool pass_in_pieces(const std::filesystem::path& me) {
  InstantEngine engine;
  FullPassJob job{me, std::nullopt, []() -> orvak::Result<std::string> { return std::string("call"); }, "English"};
  auto segments = run_full_pass(engine, job, {});
  return segments && !segments->empty();
}

// Arguments: the track's length in tenths of an hour, and 1 for the pass in pieces (0: whole).
void BM_FullPassPeakMemory(benchmark::State& state) {
  const double hours = static_cast<double>(state.range(0)) / 10.0;
  const bool pieces = state.range(1) == 1;
  const auto path = std::filesystem::temp_directory_path() / fmt::format("orvak-bench-pass-{}.wav", ::getpid());
  {
    auto w = orvak::notetaker::capture::FloatWavWriter::create(path, 16000);
    const auto minute = conversation(60, 16000);
    const auto minutes = static_cast<int>(hours * 60);
    for (int m = 0; m < minutes && w; ++m)
      if (!w->append(minute)) state.SkipWithError("could not write the track");
    if (!w || !w->finish()) state.SkipWithError("could not write the track");
  }
  long kb = 0;
  for (auto _ : state) {
    const auto peak = orvak::bench::child_peak([&] { return pieces ? pass_in_pieces(path) : whole_pass(path); });
    if (!peak.ok) state.SkipWithError("the pass failed");
    kb = peak.kb;
  }
  state.counters["peak_MB"] = static_cast<double>(kb) / 1024.0;
  std::filesystem::remove(path);
}
BENCHMARK(BM_FullPassPeakMemory)
    ->ArgNames({"tenths_of_hour", "pieces"})
    ->ArgsProduct({{10, 47, 140}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
