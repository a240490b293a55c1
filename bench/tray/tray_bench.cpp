// Tray figures:
// - `sync_tray` with nothing changed: the apply is one comparison (target: microseconds; the
//   settings read and the snapshot gathering on the calling thread are included);
// - a menu rebuild with 4 meetings, 8 notes and 30 models (target: under 1 ms on the main thread);
// - snapshot collection on the calling thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "shell/headless_app.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/temp_dir.h"
#include "tray/menu.h"
#include "tray/tray.h"

using namespace orvak;

namespace {

struct Rig {
  Rig() {
    std::filesystem::create_directories(dir / "root" / "resources");
    std::ofstream(dir / "root" / "resources" / "tray_idle.png") << "\x89PNG\r\n\x1a\n";
    state->resource_root = dir / "root";
    app.manage(state);
    app.manage<tray::TrayHost>(host);
  }
  test::TempDir dir;
  shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<tray::TrayState> state = std::make_shared<tray::TrayState>();
  std::shared_ptr<test::FakeTrayHost> host = std::make_shared<test::FakeTrayHost>();
};

}  // namespace

static void BM_SyncNothingChanged(benchmark::State& state) {
  Rig rig;
  tray::sync_tray(rig.app);
  for (auto _ : state) tray::sync_tray(rig.app);
}
BENCHMARK(BM_SyncNothingChanged)->Unit(benchmark::kMicrosecond);

static void BM_MenuRebuild(benchmark::State& state) {
  tray::TrayMenuState s;
  s.app_language = "fr";
  // Appended, not "e" + ...: GCC 12 at -O3 warns of an overlapping copy in that operator+.
  auto numbered = [](const char* prefix, int i) {
    std::string text = prefix;
    text += std::to_string(i);
    return text;
  };
  for (int i = 0; i < 4; ++i)
    s.upcoming_meetings.push_back({numbered("e", i), numbered("A meeting with a rather long title number ", i),
                                   "Today  9:00am - 9:30am"});
  for (int i = 0; i < 8; ++i) s.recent_notes.push_back({numbered("n", i), numbered("Note ", i)});
  for (int i = 0; i < 30; ++i) s.models.push_back({numbered("m", i), numbered("Model ", i)});
  s.selected_model = "m7";
  s.last_transcript_preview = "the last thing said";
  for (auto _ : state) benchmark::DoNotOptimize(tray::build_tray_menu(s, false));
}
BENCHMARK(BM_MenuRebuild)->Unit(benchmark::kMicrosecond);

static void BM_SnapshotCollection(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(tray::collect_tray_snapshot(rig.app, tray::TrayIconState::idle));
}
BENCHMARK(BM_SnapshotCollection)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
