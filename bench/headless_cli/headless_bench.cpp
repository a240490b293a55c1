// The headless mode's own start-up: time from starting `orvak` with a listing option until
// its first line reaches standard output. Both figures include the engine initialisation that
// every headless run makes before its first line: one short-lived engine worker (the stand-in
// library) started, asked for its compute devices and stopped. Listing the devices prints the
// list that worker gave; neither listing starts a second worker.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <optional>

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

}  // namespace

BENCHMARK(BM_ListModelsFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListDevicesFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();
