// The dictation history at the size of years of use. Targets: save_transcription (insert, day
// upsert, retention cleanup) p95 under 2 ms on tmpfs (run it with ORVAK_BENCH_DIR on ext4 for
// the disk figure); a page of 100 out of 100,000 rows under 3 ms, the first page and a deep
// cursor alike; get_dictation_stats over 3,650 day rows under 10 ms. The back-fill of 10,000
// rows is measured only: each row commits on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "managers/history/manager.h"
#include "shell/headless_app.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;
using orvak::managers::history::HistoryManager;
namespace sql = orvak::utils::sqlite;

namespace {

// A data folder in ORVAK_BENCH_DIR (default /dev/shm, a tmpfs), removed at the end.
struct Folder {
  fs::path dir;
  Folder() {
    const char* base = std::getenv("ORVAK_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : "/dev/shm") / "orvak-history-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct History {
  Folder folder;
  std::unique_ptr<orvak::shell::HeadlessApp> app = std::make_unique<orvak::shell::HeadlessApp>(folder.dir);
  std::shared_ptr<HistoryManager> manager;
  History() {
    auto created = HistoryManager::create(*app, folder.dir);
    if (!created) std::abort();
    manager = *created;
  }
  void exec(const std::string& text) const {
    auto db = manager->connect();
    if (!db || !db->exec(text)) std::abort();
  }
};

void BM_SaveTranscription(benchmark::State& state) {
  History h;
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The default rule (keep 5 unsaved) removes one row per save once it is full.
    if (!h.manager->save_entry("orvak-1.wav", "a dictation of eight words said out loud", false, std::nullopt,
                               std::nullopt))
      std::abort();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["p95_us"] = times[static_cast<std::size_t>(0.95 * static_cast<double>(times.size() - 1))];
}
BENCHMARK(BM_SaveTranscription)->Unit(benchmark::kMicrosecond)->Iterations(500);

History& big_history() {
  static History h = [] {
    History x;
    x.exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
        "SELECT 'orvak-' || i || '.wav', 1600000000 + i * 600, 0, 'Title', 'some words of a dictation ' || i FROM n; "
        "COMMIT;");
    return x;
  }();
  return h;
}

void BM_FirstPage(benchmark::State& state) {
  auto& h = big_history();
  for (auto _ : state) benchmark::DoNotOptimize(h.manager->get_history_entries(std::nullopt, 100));
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMicrosecond);

void BM_DeepPage(benchmark::State& state) {
  auto& h = big_history();
  for (auto _ : state) benchmark::DoNotOptimize(h.manager->get_history_entries(std::int64_t{150}, 100));
}
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMicrosecond);

void BM_DictationStats(benchmark::State& state) {
  History h;
  h.exec(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3649) "
      "INSERT INTO dictation_days SELECT date('now', '-' || i || ' days'), 3, 120, 100, 40000 FROM n; COMMIT;");
  for (auto _ : state) benchmark::DoNotOptimize(h.manager->get_dictation_stats());
}
BENCHMARK(BM_DictationStats)->Unit(benchmark::kMicrosecond);

void BM_Backfill10k(benchmark::State& state) {
  History h;
  h.exec(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
      "SELECT 'orvak-' || i || '.wav', 1600000000 + i * 3600, 0, 'Title', 'five words in this one' FROM n; COMMIT;");
  for (auto _ : state) {
    state.PauseTiming();
    h.exec("DELETE FROM dictation_days");
    auto db = h.manager->connect();
    state.ResumeTiming();
    if (!db || !h.manager->backfill_dictation_stats(*db)) std::abort();
  }
}
BENCHMARK(BM_Backfill10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
