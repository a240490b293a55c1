// Engine supervisor costs with the real worker and the stand-in engine:
// - a 30 s batch run through the supervisor next to the same run sent straight to a worker;
//   the difference is the supervisor's own overhead (target under 5 ms);
// - a worker that crashes in a run, up to the answer of its ready replacement, next to a
//   plain run (the difference is crash to ready replacement; target under 200 ms).
#include "engine_supervisor/supervisor/supervisor.h"
#include "tests/support/process.h"
#include "tests/support/worker_process.h"
#include "tests/support/standin_engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// These tests script the engine: they run the worker on the stand-in library.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

using namespace orvak::engine_supervisor::supervisor;
namespace pr = orvak::engine_supervisor::protocol;

std::filesystem::path bench_dir() {
  static std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("orvak-supervisor-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string write_model(const std::string& name, const std::string& script) {
  auto p = bench_dir() / name;
  std::ofstream(p) << script;
  return p.string();
}

std::vector<float> audio_30s() {
  std::vector<float> samples(480'000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 320) / 320.0f - 0.5f;
  return samples;
}

EngineSupervisor engine() {
  return spawn_engine_thread(false, WorkerLaunch{orvak::test::orvak_executable(), {}, {}}).value();
}

void BM_Supervisor30sBatch(benchmark::State& state) {
  auto e = engine();
  if (!e.load({write_model("echo.json", R"({"runs":[{"echo":"audio"}]})"), {}, {}, false})) {
    state.SkipWithError("load failed");
    return;
  }
  auto samples = audio_30s();
  for (auto _ : state) {
    auto r = e.transcribe(samples, {});  // the copy stands for the recorder's fresh buffer
    if (!r) return state.SkipWithError("no transcript");
  }
}
BENCHMARK(BM_Supervisor30sBatch)->Unit(benchmark::kMillisecond);

void BM_DirectWorker30sRun(benchmark::State& state) {
  orvak::test::WorkerProcess worker;
  if (!worker.call(pr::req::Load{write_model("echo.json", R"({"runs":[{"echo":"audio"}]})"), pr::Backend::Auto, pr::DeviceAuto{}}))
    return state.SkipWithError("load failed");
  auto samples = audio_30s();
  for (auto _ : state) {
    auto reply = worker.call(pr::req::Run{}, samples);
    if (!reply) return state.SkipWithError("no transcript");
  }
}
BENCHMARK(BM_DirectWorker30sRun)->Unit(benchmark::kMillisecond);

void BM_CrashToReplacementAnswer(benchmark::State& state) {
  auto marker = bench_dir() / "crashed";
  auto e = engine();
  std::string script = R"({"runs":[{"once":")" + marker.string() + R"(","action":"crash"}]})";
  if (!e.load({write_model("crash.json", script), {}, {}, false}))
    return state.SkipWithError("load failed");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(marker);
    state.ResumeTiming();
    auto r = e.transcribe({}, {});
    if (!r) return state.SkipWithError("retry failed");
  }
}
BENCHMARK(BM_CrashToReplacementAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
