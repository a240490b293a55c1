// A meeting microphone whose clock runs 0.1 % slow or fast (a USB or Bluetooth headset is
// tens to hundreds of ppm off; this is ten times that), recorded for 10 simulated minutes
// beside an output on the system's clock: the silence put into the words (runs of zeros
// inside continuous sound), how far each track's length is from the recording's, how far a
// moment lies from its true time, and the single samples the microphone's track was given or
// lost. Needs no device or audio server. Targets: no zeros inside the sound, both tracks
// within 50 ms of the recording's length and of the true time.
#include <benchmark/benchmark.h>

#include "tests/notetaker_capture/drifting_meeting.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvak::notetaker::capture;
using namespace std::chrono_literals;

void BM_DriftingMicrophone(benchmark::State& state) {
  const double ppm = static_cast<double>(state.range(0));
  test::MeetingFigures f;
  for (auto _ : state) {
    orvak::test::TempDir dir;
    test::DriftingDevice mic{48000, ppm, 2ms, std::nullopt, 0ms, std::nullopt, 0ms};
    test::DriftingDevice output{44100, 0, 2ms, std::nullopt, 0ms, std::nullopt, 0ms};
    f = test::record_drifting_meeting(dir.path(), mic, output, 600s);
  }
  state.counters["me_zero_runs"] = static_cast<double>(f.me.zero_runs);
  state.counters["me_zeros_ms"] = static_cast<double>(f.me.zeros_inside) / 48.0;
  state.counters["me_longest_zero_run_ms"] = static_cast<double>(f.me.longest_zero_run) / 48.0;
  state.counters["me_length_off_ms"] = f.me.length_off_ms;
  state.counters["me_worst_marker_off_ms"] = f.me.worst_marker_off_ms;
  // Samples inserted less those dropped (the sound is never 0, so the non-zero samples count them).
  state.counters["me_net_corrections"] = static_cast<double>(f.me.sound) - static_cast<double>(f.me.delivered);
  state.counters["me_markers_lost"] = static_cast<double>(f.me.markers_expected) - static_cast<double>(f.me.markers);
  state.counters["them_zero_runs"] = static_cast<double>(f.them.zero_runs);
  state.counters["them_length_off_ms"] = f.them.length_off_ms;
  state.counters["them_worst_marker_off_ms"] = f.them.worst_marker_off_ms;
  state.counters["tracks_apart_ms"] = f.worst_track_offset_ms;
  state.counters["recorded_s"] = f.recorded_s;
}
BENCHMARK(BM_DriftingMicrophone)
    ->Arg(-1000)
    ->Arg(1000)
    ->Arg(-100)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
