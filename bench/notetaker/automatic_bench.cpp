// One call-detection tick on the real probes (the audio server's recording streams, with a
// browser among them so the X11 window titles are read too; target: under 5 ms, and under
// 0.2 % of a core at the 3 s period), and one scheduler pass over 500 cached occurrences.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "bench/support/process_cpu.h"
#include "notetaker/automatic.h"
#include "notetaker/detect_sys/detect_sys.h"
#include "notetaker/windows/windows.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/process.h"
#include "tests/support/pulse_mic.h"
#include "tests/support/wait.h"

using namespace orvak::notetaker;

namespace {

void BM_DetectTickRealProbes(benchmark::State& state) {
  test::NotetakerRig rig;
  rig.write_settings(test::consenting());
  auto n = rig.make(rig.services());
  orvak::test::PulseMic mic(16000);
  // A browser records from the microphone: the tick reads the window titles as well.
  orvak::test::ChildProcess browser("/usr/bin/parecord", {"--raw", "-d", mic.source_name(), "/dev/null"},
                                    {{"PULSE_PROP", "application.process.binary=firefox-esr"}}, rig.dir.path());
  detect_sys::PulseMicrophoneUsers microphones;
  detect_sys::X11WindowTitles titles;
  orvak::test::wait_until([&] {
    auto names = microphones.list();
    return names && std::find(names->begin(), names->end(), "firefox-esr") != names->end();
  });
  const PopupWindows popups = windows::popup_windows();
  const DictationBusy dictation = dictation_busy(rig.app);
  DetectState detect;
  orvak::bench::ProcessCpu cpu(state);
  for (auto _ : state) {
    detect_tick(*n, detect, DetectInputs{microphones, titles, popups, dictation});
    detect = DetectState{};  // never confirm: every tick does the full reading
  }
}
BENCHMARK(BM_DetectTickRealProbes)->Unit(benchmark::kMillisecond);

// The two probes alone: one connection to the audio server per listing, one to the X server.
void BM_MicrophoneUsers(benchmark::State& state) {
  detect_sys::PulseMicrophoneUsers microphones;
  for (auto _ : state) benchmark::DoNotOptimize(microphones.list());
}
BENCHMARK(BM_MicrophoneUsers)->Unit(benchmark::kMillisecond);

void BM_WindowTitles(benchmark::State& state) {
  detect_sys::X11WindowTitles titles;
  for (auto _ : state) benchmark::DoNotOptimize(titles.list());
}
BENCHMARK(BM_WindowTitles)->Unit(benchmark::kMillisecond);

void BM_SchedulerPass500(benchmark::State& state) {
  test::NotetakerRig rig;
  rig.real_clock = false;
  NotetakerSettings s = test::consenting();
  s.calendar_urls = {"https://127.0.0.1:9/never-fetched.ics"};
  s.auto_start = true;
  rig.write_settings(s);
  auto n = rig.make(rig.services());
  n->mark_calendar_refreshed();
  std::vector<calendar::CalendarEvent> events;
  const std::int64_t now = rig.now_ms;
  for (int i = 0; i < 500; ++i)
    events.push_back({"occurrence-" + std::to_string(i), "Meeting " + std::to_string(i), now + 3'600'000 + i * 60'000,
                      now + 5'400'000 + i * 60'000, i % 50 == 0, std::string("https://meet.google.com/abc-defg-hij"),
                      {"a@example.org", "b@example.org"}, false});
  n->replace_calendar_events(std::move(events));
  const PopupWindows popups = windows::popup_windows();
  const DictationBusy dictation = dictation_busy(rig.app);
  for (auto _ : state) scheduler_pass(*n, popups, dictation);
}
BENCHMARK(BM_SchedulerPass500)->Unit(benchmark::kMicrosecond);

}  // namespace
