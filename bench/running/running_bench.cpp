// What the running desktop application costs over time, under the test services (a display,
// PulseAudio): the real `orvak`, its window hidden, watched through /proc.
//   BM_IdleMemoryOverTime  resident memory of the idle application at the start, every
//                          ORVAK_SAMPLE_MINUTES (default 5) and at the end of
//                          ORVAK_IDLE_MINUTES (default 60), and the growth
//   BM_DictationMemory     resident memory before the first dictation, after the first, after
//                          every tenth and after the last of ORVAK_DICTATIONS (default 100):
//                          each started and stopped by a second `orvak --toggle-transcription`,
//                          spoken into the test microphone, transcribed by the stand-in engine
//   BM_RecordingCpu        the process's CPU while a dictation records with voice detection on
//                          (Silero, the default), over ORVAK_RECORD_SECONDS (default 20) of
//                          speech and pauses; the web engine's processes apart
// Memory figures are printed as they are taken (stderr) and the last of them as counters;
// rss_anon is the private part (heap, stacks) that a leak grows, rss all of it.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/proc_sample.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/standin_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_control.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvak::bench::sample;
using orvak::test::TempDir;

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

double mib(long long kib) { return static_cast<double>(kib) / 1024.0; }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The desktop application on a private profile, window hidden, with its test control socket
// (the second launches that toggle a dictation find it through the same profile).
class Desktop {
public:
  // `microphone`: the source to record from; empty for none chosen.
  bool start(const std::string& microphone) {
    if (!std::getenv("DISPLAY")) return false;
    fs::create_directories(data_dir() / "models");
    // A model that does not stream, as every model a user can run here: the dictation shows
    // the compact pill (a streaming model's card turns its swirl at the display's frame rate).
    orvak::test::write_file(data_dir() / "models" / "scripted.bin",
                            nlohmann::json{{"capabilities", {{"supports_streaming", false}}},
                                           {"runs", {{{"text", "memory over many dictations"}}}}}
                                .dump());
    {
      orvak::shell::HeadlessApp settings_app(data_dir());
      auto s = orvak::settings::get_settings(settings_app);
      s.selected_model = "scripted";
      s.selected_microphone = microphone;
      s.paste_method = orvak::settings::PasteMethod::none;  // nothing to type into
      s.audio_feedback = false;
      s.mute_while_recording = false;
      orvak::settings::write_settings(settings_app, s);
    }
    fs::create_directories(socket().parent_path());
    process_ = std::make_unique<orvak::test::ChildProcess>(orvak::test::orvak_executable(),
                                                           std::vector<std::string>{"--start-hidden"}, env(), dir_.path());
    if (!orvak::test::wait_until([&] { return out().find("First command from window main") != std::string::npos; }, 120s))
      return false;
    control_ = orvak::test::TestControl::connect(socket());
    if (!control_) return false;
    for (const char* step : {"initialize_input_simulator", "initialize_shortcuts"})
      if (!control_->invoke("main", step).ok) return false;
    return true;
  }
  ~Desktop() {
    control_.reset();
    if (process_) process_->terminate();
  }

  pid_t pid() const { return process_->pid(); }
  std::string out() const { return process_ ? process_->out() : std::string(); }
  bool toggle() const {
    orvak::test::ChildProcess second(orvak::test::orvak_executable(), {"--toggle-transcription"}, env(), dir_.path());
    return second.wait(60s) == 0;
  }
  // Starts a dictation and waits until the microphone delivers.
  bool start_recording() {
    const size_t ready = count_of(out(), "recording is ready");
    return toggle() && orvak::test::wait_until([&] { return count_of(out(), "recording is ready") > ready; }, 60s);
  }
  // Stops it and waits until its transcript is in the history.
  bool stop_and_transcribe() {
    const size_t done = count_of(out(), "Transcription completed");
    return toggle() && orvak::test::wait_until([&] { return count_of(out(), "Transcription completed") > done; }, 90s);
  }

private:
  fs::path data_dir() const { return dir_ / "data" / "co.kalvorend.orvak"; }
  fs::path socket() const { return dir_ / "ctl" / "control.sock"; }
  orvak::test::EnvOverrides env() const {
    return orvak::test::private_env(dir_.path(), {{"ORVAK_LOG", "warn,tilvo_app_lib=info,tilvo_app_lib::shell=debug,tilvo_app_lib::actions=debug"},
                                                  {"ORVAK_TEST_CONTROL", socket().string()}});
  }

  TempDir dir_;
  std::unique_ptr<orvak::test::ChildProcess> process_;
  std::unique_ptr<orvak::test::TestControl> control_;
};

// A memory figure, printed as it is taken.
struct MemoryLog {
  orvak::bench::ProcSample first;
  bool have_first = false;
  void take(pid_t pid, const std::string& when) {
    const auto s = sample(pid);
    if (!have_first) {
      first = s;
      have_first = true;
    }
    std::fprintf(stderr, "  %-28s rss %7.1f MiB  rss_anon %7.1f MiB  threads %3d  growth %+8.1f MiB\n", when.c_str(),
                 mib(s.rss_kib), mib(s.rss_anon_kib), s.threads, mib(s.rss_kib - first.rss_kib));
    last = s;
  }
  void report(benchmark::State& state) const {
    state.counters["rss_start_mib"] = mib(first.rss_kib);
    state.counters["rss_end_mib"] = mib(last.rss_kib);
    state.counters["rss_growth_kib"] = static_cast<double>(last.rss_kib - first.rss_kib);
    state.counters["rss_anon_growth_kib"] = static_cast<double>(last.rss_anon_kib - first.rss_anon_kib);
    state.counters["threads"] = last.threads;
  }
  orvak::bench::ProcSample last;
};

void BM_IdleMemoryOverTime(benchmark::State& state) {
  Desktop desktop;
  if (!desktop.start("")) return state.SkipWithError("no running desktop (the test services are needed)");
  const int minutes = env_number("ORVAK_IDLE_MINUTES", 60);
  const int every = std::min(minutes, env_number("ORVAK_SAMPLE_MINUTES", 5));
  // Start-up work (the engine check, the pages' first loads) is over before the watch begins.
  std::this_thread::sleep_for(5s);
  MemoryLog memory;
  std::fprintf(stderr, "the idle desktop, window hidden, over %d min:\n", minutes);
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = orvak::bench::cpu_seconds(desktop.pid());
    memory.take(desktop.pid(), "at the start");
    for (int m = every; m <= minutes; m += every) {
      std::this_thread::sleep_until(start + std::chrono::minutes(m));
      memory.take(desktop.pid(), "after " + std::to_string(m) + " min");
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = (orvak::bench::cpu_seconds(desktop.pid()) - cpu) / wall * 100.0;
  }
  memory.report(state);
}
BENCHMARK(BM_IdleMemoryOverTime)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_DictationMemory(benchmark::State& state) {
  orvak::test::PulseMic mic{48000};
  Desktop desktop;
  if (!desktop.start(mic.source_name())) return state.SkipWithError("no running desktop (the test services are needed)");
  const int dictations = env_number("ORVAK_DICTATIONS", 100);
  const auto speech = orvak::test::make_speech("memory over many dictations", mic.rate());
  MemoryLog memory;
  std::fprintf(stderr, "%d dictations, window hidden:\n", dictations);
  for (auto _ : state) {
    const auto start = Clock::now();
    memory.take(desktop.pid(), "before the first");
    for (int i = 1; i <= dictations; ++i) {
      if (!desktop.start_recording()) return state.SkipWithError("a dictation did not start recording");
      mic.play(speech);
      if (!mic.wait_played()) return state.SkipWithError("the microphone did not play");
      if (!desktop.stop_and_transcribe()) return state.SkipWithError("a dictation was not transcribed");
      if (i == 1 || i % 10 == 0 || i == dictations) memory.take(desktop.pid(), "after " + std::to_string(i));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  memory.report(state);
}
BENCHMARK(BM_DictationMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_RecordingCpu(benchmark::State& state) {
  orvak::test::PulseMic mic{48000};
  Desktop desktop;
  if (!desktop.start(mic.source_name())) return state.SkipWithError("no running desktop (the test services are needed)");
  const int seconds = env_number("ORVAK_RECORD_SECONDS", 20);
  // Speech of about two seconds, then as long a pause, as a person dictates.
  const auto speech = orvak::test::make_speech("the processor while a dictation records", mic.rate());
  std::vector<int16_t> turn = speech;
  turn.resize(speech.size() * 2, 0);
  const double turn_seconds = static_cast<double>(turn.size()) / mic.rate();
  // A first dictation loads the voice detection and the engine; the figure is of a later one.
  if (!desktop.start_recording()) return state.SkipWithError("the first dictation did not start recording");
  mic.play(speech);
  if (!mic.wait_played() || !desktop.stop_and_transcribe()) return state.SkipWithError("the first dictation failed");
  for (auto _ : state) {
    if (!desktop.start_recording()) return state.SkipWithError("the dictation did not start recording");
    const auto before = sample(desktop.pid());
    const auto children_before = orvak::bench::children_cpu(desktop.pid());
    const auto start = Clock::now();
    for (double fed = 0; fed < seconds; fed += turn_seconds) mic.play(turn);
    if (!mic.wait_played(std::chrono::seconds(seconds * 4 + 60))) return state.SkipWithError("the microphone did not play");
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = sample(desktop.pid());
    const auto children_after = orvak::bench::children_cpu(desktop.pid());
    const double used = after.cpu_seconds - before.cpu_seconds;
    // The web engine's processes draw the overlay (on a desktop with a GPU much of that is the
    // GPU's); apart from the application's own figure.
    double web = 0;
    std::fprintf(stderr, "cores by child process while recording:\n");
    for (const auto& [child, cpu] : children_after) {
      auto was = children_before.find(child);
      const double cores = (cpu - (was == children_before.end() ? 0.0 : was->second)) / wall;
      if (child.rfind("WebKit", 0) == 0) web += cores;
      std::fprintf(stderr, "  %6.3f  %s\n", cores, child.c_str());
    }
    state.counters["web_process_cores"] = web;
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [thread, cpu] : after.cpu_by_thread) {
      auto was = before.cpu_by_thread.find(thread);
      busiest.emplace_back(cpu - (was == before.cpu_by_thread.end() ? 0.0 : was->second), thread);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::fprintf(stderr, "cores by thread while recording:\n");
    for (std::size_t i = 0; i < busiest.size() && i < 10 && busiest[i].first > 0; ++i)
      std::fprintf(stderr, "  %6.3f  %s\n", busiest[i].first / wall, busiest[i].second.c_str());
    state.SetIterationTime(wall);
    state.counters["cores"] = used / wall;
    state.counters["recorded_s"] = wall;
    if (!desktop.stop_and_transcribe()) return state.SkipWithError("the dictation was not transcribed");
  }
}
BENCHMARK(BM_RecordingCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
