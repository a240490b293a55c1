// Time from starting a second `orvak --cancel` until the running instance has taken the
// forwarded command line (the second launch exits once the running instance acknowledged it).
// The floor is one fork+exec of the executable and one socket round trip.
#include <benchmark/benchmark.h>
#include <signal.h>

#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

static void BM_SecondLaunchForwarded(benchmark::State& state) {
  orvak::test::TempDir dir;
  auto env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn,tilvo_app_lib=info"}});
  orvak::test::ChildProcess primary(orvak::test::orvak_executable(), {}, env, dir.path());
  if (!orvak::test::wait_until([&] { return primary.out().find("answers second launches") != std::string::npos; },
                               std::chrono::seconds(60))) {
    state.SkipWithError("the running instance did not start");
    return;
  }
  for (auto _ : state) {
    orvak::test::ChildProcess second(orvak::test::orvak_executable(), {"--cancel"}, env, dir.path());
    if (second.wait() != 0) {
      state.SkipWithError("the second launch failed");
      break;
    }
  }
  primary.signal(SIGTERM);
  primary.wait();
}
BENCHMARK(BM_SecondLaunchForwarded)->Unit(benchmark::kMillisecond)->UseRealTime();
