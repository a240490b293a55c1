// The notetaker's status snapshot, taken every 250 ms while a meeting records and on every
// tray refresh (target: under 10 µs), and one turn of the status loop (the snapshot, its JSON
// and the event), idle and while a meeting records with scripted devices.
#include <benchmark/benchmark.h>

#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"

using namespace orvak::notetaker;

namespace {

struct Bench {
  test::NotetakerRig rig;
  std::shared_ptr<Notetaker> notetaker;
  explicit Bench(bool recording) {
    rig.write_settings(test::consenting());
    notetaker = rig.make(rig.services());
    if (recording) (void)notetaker->start_meeting(std::string("Benchmark meeting"), std::nullopt);
  }
  ~Bench() {
    if (notetaker && notetaker->is_recording()) (void)notetaker->stop_meeting();
  }
};

void BM_StatusIdle(benchmark::State& state) {
  Bench b(false);
  for (auto _ : state) benchmark::DoNotOptimize(b.notetaker->status());
}
BENCHMARK(BM_StatusIdle);

void BM_StatusRecording(benchmark::State& state) {
  Bench b(true);
  for (auto _ : state) benchmark::DoNotOptimize(b.notetaker->status());
}
BENCHMARK(BM_StatusRecording);

// One recording turn: the status, its JSON and the event (the headless shell keeps events in
// memory, so they are cleared now and then), with an auto-stop check every 4th turn.
void BM_StatusLoopTurnRecording(benchmark::State& state) {
  Bench b(true);
  std::uint32_t ticks = 1;  // never a multiple of 20: no perf sample, which reads /proc
  int n = 0;
  for (auto _ : state) {
    if (ticks % 20 == 19) ticks += 1;
    benchmark::DoNotOptimize(b.notetaker->status_loop_turn(ticks));
    if (++n % 1024 == 0) {
      state.PauseTiming();
      b.rig.app.clear_events();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_StatusLoopTurnRecording);

}  // namespace

BENCHMARK_MAIN();
