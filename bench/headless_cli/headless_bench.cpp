// The headless mode's own start-up: time from starting `orvak` with a listing option until
// its first line reaches standard output. Both figures include the engine initialisation that
// every headless run makes before its first line: one short-lived engine worker (the stand-in
// library) started, asked for its compute devices and stopped. Listing the devices prints the
// list that worker gave; neither listing starts a second worker. And the memory that
// `--transcribe-file` costs for a long WAV file, up to the run of the (stand-in) engine.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "bench/support/long_wav.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/standin_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;

namespace {

// The figures are those of the stand-in library, as above.
[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

void time_to_first_line(benchmark::State& state, const std::vector<std::string>& args) {
  orvak::test::TempDir dir;
  auto env = orvak::test::private_env(dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", "off"}});
  int run = 0;
  for (auto _ : state) {
    const fs::path out = dir / ("out" + std::to_string(run++));
    fs::create_directories(out);
    orvak::test::ChildProcess child(orvak::test::orvak_executable(), args, env, out);
    if (!orvak::test::wait_until([&] { return child.out().find('\n') != std::string::npos; },
                                 std::chrono::seconds(60))) {
      state.SkipWithError("no output line");
      break;
    }
    state.PauseTiming();
    child.wait(std::chrono::seconds(60));
    state.ResumeTiming();
  }
}

void BM_ListModelsFirstLine(benchmark::State& state) { time_to_first_line(state, {"--list-models"}); }
void BM_ListDevicesFirstLine(benchmark::State& state) { time_to_first_line(state, {"--list-devices"}); }

// The largest resident-set peak among the children waited for so far.
long long children_peak() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<long long>(u.ru_maxrss) * 1024;
}


// `--transcribe-file` of a 256 MiB WAV file (about 140 minutes) with a worker model: the peak
// of the largest process (the application or its worker), and its rise over a one-second file
// as a multiple of the file's size. Runs once per program: the peak of the children only grows.
void BM_TranscribeFilePeakMemory(benchmark::State& state) {
  const std::uint64_t bytes = 256ull << 20;
  orvak::test::TempDir dir;
  auto env = orvak::test::private_env(dir.path(), {{"DISPLAY", std::nullopt}, {"ORVAK_LOG", "off"}});
  const fs::path models = dir / "data" / "co.kalvorend.orvak" / "models";
  fs::create_directories(models);
  std::ofstream(models / "scripted.bin") << R"({"backend":"stand-in-cpu","runs":[{"text":"a known transcript"}]})";
  orvak::bench::write_long_wav(dir / "short.wav", 32000);
  orvak::bench::write_long_wav(dir / "long.wav", bytes);
  auto transcribe = [&](const char* name) {
    const fs::path out = dir / (std::string("out-") + name);
    fs::create_directories(out);
    orvak::test::ChildProcess child(orvak::test::orvak_executable(),
                                    {"--transcribe-file", (dir / name).string(), "--model", "scripted"}, env, out);
    return child.wait(std::chrono::minutes(20)).value_or(-1);
  };
  for (auto _ : state) {
    if (transcribe("short.wav") != 0) {
      state.SkipWithError("the one-second file did not transcribe");
      break;
    }
    const long long base = children_peak();
    if (transcribe("long.wav") != 0) {
      state.SkipWithError("the long file did not transcribe");
      break;
    }
    const long long peak = children_peak();
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["rise_x_file"] = static_cast<double>(peak - base) / static_cast<double>(bytes);
  }
}

}  // namespace

BENCHMARK(BM_TranscribeFilePeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ListModelsFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListDevicesFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();
