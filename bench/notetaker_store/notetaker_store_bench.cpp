// The notes store at the size of a heavy user: 10,000 notes holding 2,000,000 transcript
// lines. Targets: the notes list with search (count, page, snippets) under 50 ms and its
// substring fallback under 1 s; a 2,000-line transcript replaced with its index row under
// 50 ms (the live transcript does it every 30 s); one meeting of the index back-fill under
// 10 ms of store lock.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/notes_corpus.h"
#include "notetaker/store/note_store.h"

namespace fs = std::filesystem;
using namespace orvak::notetaker::store;
using orvak::utils::sqlite::Connection;

namespace {

struct Corpus {
  fs::path dir;
  std::unique_ptr<NoteStore> store;
  Corpus() {
    std::string tmpl = (fs::temp_directory_path() / "orvak-notes-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    if (!orvak::bench::write_notes_corpus(dir / "notes.db")) std::abort();
    auto reopened = NoteStore::open(dir / "notes.db");
    if (!reopened || !(*reopened)->search_ready()) std::abort();
    store = std::move(*reopened);
  }
  ~Corpus() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_QueryNotesSearch(benchmark::State& state) {
  NoteStore& s = *corpus().store;
  NoteQuery q{.search = "budget roadm", .limit = 50};
  for (auto _ : state) {
    auto page = s.query_notes(q);
    if (!page || page->rows.empty() || !page->rows[0].snippet) state.SkipWithError("no page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_QueryNotesSearch)->Unit(benchmark::kMillisecond);

void BM_QueryNotesFirstPage(benchmark::State& state) {
  NoteStore& s = *corpus().store;
  NoteQuery q{.has_summary = true, .sort = NoteSort::title, .limit = 100};
  for (auto _ : state) benchmark::DoNotOptimize(s.query_notes(q));
}
BENCHMARK(BM_QueryNotesFirstPage)->Unit(benchmark::kMillisecond);

void BM_QueryNotesSubstringFallback(benchmark::State& state) {
  Corpus& c = corpus();
  auto db = Connection::open((c.dir / "notes.db").string(), orvak::utils::sqlite::OpenOptions{});
  if (!db) std::abort();
  NoteStore fallback(std::move(*db), false);
  NoteQuery q{.search = "budget roadmap", .limit = 50};
  for (auto _ : state) benchmark::DoNotOptimize(fallback.query_notes(q));
}
BENCHMARK(BM_QueryNotesSubstringFallback)->Unit(benchmark::kMillisecond);

void BM_ReplaceSegments2000(benchmark::State& state) {
  NoteStore& s = *corpus().store;
  std::vector<TranscriptSegment> lines;
  for (int i = 0; i < 2000; ++i)
    lines.push_back({i % 2 ? "me" : "them", i * 1000, i * 1000 + 900, "a live line of the call number " + std::to_string(i)});
  for (auto _ : state)
    if (!s.replace_segments("m05000", lines)) state.SkipWithError("replace failed");
}
BENCHMARK(BM_ReplaceSegments2000)->Unit(benchmark::kMillisecond);

// One run of the index back-fill over ten missing rows: its one scan for the missing ids, then
// ten single-meeting steps that each take the store lock on their own.
void BM_BackfillTenMeetings(benchmark::State& state) {
  NoteStore& s = *corpus().store;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.with_connection([&](Connection& db) {
      for (int k = 0; k < 10; ++k) {
        char id[16];
        std::snprintf(id, sizeof id, "m%05d", 1000 + (round * 10 + k) % 9000);
        if (!db.run("DELETE FROM notes_fts WHERE rowid = (SELECT rowid FROM meetings WHERE id = ?1)", {std::string(id)}))
          std::abort();
      }
      return 0;
    });
    ++round;
    state.ResumeTiming();
    s.backfill_search_index();
  }
}
BENCHMARK(BM_BackfillTenMeetings)->Unit(benchmark::kMillisecond);

// The single-meeting step alone, as a rename or a summary refreshes a note's row.
void BM_RefreshSearchRow(benchmark::State& state) {
  NoteStore& s = *corpus().store;
  int i = 0;
  for (auto _ : state) {
    char id[16];
    std::snprintf(id, sizeof id, "m%05d", 1000 + (i++ % 1000));
    auto r = s.with_connection([&](Connection& db) { return refresh_search_row(db, id); });
    if (!r) state.SkipWithError("refresh failed");
  }
}
BENCHMARK(BM_RefreshSearchRow)->Unit(benchmark::kMillisecond);

}  // namespace
