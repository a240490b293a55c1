// Capture path costs: resampling, the per-chunk processor, the delay from a sample entering
// the microphone to its frame being handed on, what a dictation keeps while every core is busy
// with other work (the last two need PULSE_SERVER), and the memory a WAV file costs when it is
// read for a transcription.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_toolkit/audio/capture_processor.h"
#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/audio/wav.h"
#include "bench/support/long_wav.h"
#include "audio_toolkit/vad/vad_factory.h"
#include "tests/support/busy_cores.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/wait.h"

using namespace orvak::audio_toolkit::audio;
using namespace std::chrono_literals;

namespace {
std::vector<float> sine(size_t n, uint32_t rate) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
  return v;
}
}  // namespace

namespace {

// The resident-set peak of the process in bytes since the last reset_peak().
long long peak_rss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long long current_rss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// A 16 kHz mono 16-bit WAV file of `bytes` bytes of samples, in memory when it can be.
std::filesystem::path write_long_wav(std::uint64_t bytes) {
  std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  auto path = dir / ("orvak-wav-bench-" + std::to_string(::getpid()) + ".wav");
  orvak::bench::write_long_wav(path, bytes);
  return path;
}

}  // namespace

// Reading a WAV file of N MiB of 16-bit samples for a transcription: "peak_x_file" is the rise of
// the resident-set peak over the file's size (its samples as 32-bit floats are 2x).
static void BM_ReadWavSamplesPeakMemory(benchmark::State& state) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  const auto path = write_long_wav(bytes);
  long long rise = 0;
  for (auto _ : state) {
    const long long before = current_rss();
    reset_peak();
    auto samples = read_wav_samples(path);
    if (!samples) {
      state.SkipWithError(samples.error().c_str());
      break;
    }
    rise = std::max(rise, peak_rss() - before);
    benchmark::DoNotOptimize(samples->data());
  }
  std::filesystem::remove(path);
  state.counters["peak_MiB"] = static_cast<double>(rise) / (1 << 20);
  state.counters["peak_x_file"] = static_cast<double>(rise) / static_cast<double>(bytes);
}
BENCHMARK(BM_ReadWavSamplesPeakMemory)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// 60 s of 48 kHz audio in 50 ms chunks (the worker's drain step); "x_realtime" is audio
// seconds per second of one core.
static void BM_Resample60sAt48k(benchmark::State& state) {
  auto in = sine(48000 * 60, 48000);
  size_t frames = 0;
  for (auto _ : state) {
    auto r = FrameResampler::create(48000, 30ms);
    auto emit = [&](std::span<const float> f) { frames += f.size(); };
    for (size_t i = 0; i < in.size(); i += 2400) r->push(std::span(in).subspan(i, 2400), emit);
    r->flush(emit);
  }
  benchmark::DoNotOptimize(frames);
  state.counters["x_realtime"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample60sAt48k)->Unit(benchmark::kMillisecond);

// One 10 ms chunk at 48 kHz through meter, resampler and recording buffer.
static void BM_CaptureProcessor10msChunk(benchmark::State& state) {
  auto chunk = sine(480, 48000);
  auto r = FrameResampler::create(48000, 30ms);
  CaptureProcessor p(std::move(r.value()), 48000);
  p.gating_mode = 0;
  float last = 0;
  p.setup.level_callback = std::make_shared<LevelCallback>([&](float l) { last = l; });
  size_t n = 0;
  for (auto _ : state) {
    p.process_chunk(false, chunk);
    if (++n % 6000 == 0) p.samples.clear();  // keep the buffer from growing for ever
  }
  benchmark::DoNotOptimize(last);
}
BENCHMARK(BM_CaptureProcessor10msChunk);

// From the first loud sample written into a pipe microphone to the recorder handing on a frame
// that holds it.
static void BM_FirstFrameDelay(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("needs the PulseAudio daemon of scripts/test (PULSE_SERVER)");
    return;
  }
  orvak::test::PulseMic mic(48000);
  AudioRecorder rec;
  std::atomic<bool> seen{false};
  std::atomic<int64_t> seen_at{0};
  rec.with_sample_callback([&](std::span<const float> s) {
    if (seen.load()) return;
    for (float x : s) {
      if (std::fabs(x) > 0.2f) {
        seen_at = std::chrono::steady_clock::now().time_since_epoch().count();
        seen = true;
        return;
      }
    }
  });
  if (!rec.open(AudioDevice{mic.source_name(), ""})) {
    state.SkipWithError("could not open the pipe microphone");
    return;
  }
  auto ready = rec.start(0);
  Unit u;
  ready.value().recv_for(10s, u);
  auto tone = orvak::test::make_tone(440, 0.1, 48000, 0.5);
  for (auto _ : state) {
    seen = false;
    mic.play(tone);
    if (!orvak::test::wait_until([&] { return seen.load() && mic.play_started_at(); }, 10s)) {
      state.SkipWithError("the tone never arrived");
      break;
    }
    auto start = *mic.play_started_at();
    auto end = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(seen_at.load()));
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    mic.wait_played();
    std::this_thread::sleep_for(200ms);  // let the tone's tail pass before the next one
  }
  (void)rec.stop();
  rec.close();
}
BENCHMARK(BM_FirstFrameDelay)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A dictation of range(0) seconds of real-time sound into a 48 kHz pipe microphone while
// range(1) spinning threads per core saturate the machine; with range(2) = 1 the recording is
// gated by the Silero detector, as a dictation is by default. Reports what the capture ring lost
// ("dropped", the target is 0) and why it could: "worst_delay_ms" is the most audio the ring
// held (how far behind real time the recorder worker fell), "largest_delivery_ms" the most the
// audio server handed on in one callback (a burst), "callback_gap_ms" and "worker_gap_ms" the
// longest waits of the audio client's thread and of the worker between two looks at the ring,
// "backlog_ms" the most the worker held copied but not yet processed, "ring_ms" the ring's size.
static void BM_RecorderUnderFullLoad(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("needs the PulseAudio daemon of scripts/test (PULSE_SERVER)");
    return;
  }
  const auto seconds = std::chrono::seconds(state.range(0));
  const auto per_core = static_cast<unsigned>(state.range(1));
  const bool gated = state.range(2) != 0;
  orvak::test::PulseMic mic(48000);
  AudioRecorder rec;
  if (gated) {
    auto built = orvak::audio_toolkit::vad::create_voice_activity_detector(orvak::settings::VadBackend::silero);
    if (!built) {
      state.SkipWithError(built.error().c_str());
      return;
    }
    rec.with_vad(std::make_shared<orvak::audio_toolkit::vad::SharedVad>(std::move(built->vad)), built->counts.frame_size,
                 built->counts.hangover, built->counts.long_hangover);
  }
  if (!rec.open(AudioDevice{mic.source_name(), ""})) {
    state.SkipWithError("could not open the pipe microphone");
    return;
  }
  auto tone = orvak::test::make_tone(440, static_cast<double>(seconds.count()), 48000, 0.5);
  auto ms = [](uint64_t samples, uint32_t rate) { return rate == 0 ? 0.0 : 1000.0 * samples / rate; };
  for (auto _ : state) {
    orvak::test::BusyCores busy(per_core, seconds + 120s);
    auto ready = rec.start(gated ? 1 : 0);
    Unit u;
    if (!ready || ready.value().recv_for(30s, u) != orvak::RecvStatus::message) {
      state.SkipWithError("the recording never started");
      break;
    }
    mic.play(tone);
    const bool played = mic.wait_played(seconds + 60s);
    auto samples = rec.stop();
    busy.stop();
    if (!played || !samples) {
      state.SkipWithError("the sound was not played or the recording did not stop");
      break;
    }
    const RecordingStats st = rec.last_recording_stats();
    state.counters["busy_threads"] = static_cast<double>(busy.threads());
    state.counters["dropped"] = static_cast<double>(st.dropped_samples);
    state.counters["worst_delay_ms"] = ms(st.peak_ring_fill, st.sample_rate);
    state.counters["largest_delivery_ms"] = ms(st.largest_delivery, st.sample_rate);
    state.counters["callback_gap_ms"] = std::chrono::duration<double, std::milli>(st.worst_callback_gap).count();
    state.counters["worker_gap_ms"] = std::chrono::duration<double, std::milli>(st.worst_worker_gap).count();
    state.counters["backlog_ms"] = ms(st.peak_backlog, st.sample_rate);
    state.counters["ring_ms"] = ms(st.ring_capacity, st.sample_rate);
  }
  rec.close();
}
BENCHMARK(BM_RecorderUnderFullLoad)->Args({30, 4, 0})->Args({30, 4, 1})->Iterations(1)->Unit(benchmark::kSecond);
