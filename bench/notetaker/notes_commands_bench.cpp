// The notes commands as a page calls them, through the command table (argument decoding, the
// blocking pool, the answer's JSON) on a notetaker whose notes.db holds 10,000 notes of 200
// lines each: `notetaker_list_notes` for the list's first page, a sorted filtered page and a
// search, each beside the store's own query for the same page, so that the command's part
// shows as the difference; and `notetaker_import` of a two-hour .vtt file (2,400 cues), beside
// reading the file alone.
#include <benchmark/benchmark.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "bench/support/notes_corpus.h"
#include "notetaker/importer/import_file.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/command_table.h"

namespace fs = std::filesystem;
using namespace orvak::notetaker;

namespace {

struct Notes {
  test::NotetakerRig rig;
  std::shared_ptr<Notetaker> notetaker;
  fs::path vtt = rig.dir / "two-hours.vtt";
  Notes() {
    rig.write_settings(test::consenting());
    if (!orvak::bench::write_notes_corpus(rig.dir / "data" / "notetaker" / "notes.db")) std::abort();
    notetaker = rig.make(rig.services());
    if (!notetaker || !notetaker->store().search_ready()) std::abort();
    rig.app.manage_once(notetaker);
    orvak::test::install_command_table(rig.app);
    write_two_hour_vtt();
  }
  // A cue every 3 s for two hours, two speakers taking turns.
  void write_two_hour_vtt() const {
    std::ofstream out(vtt);
    out << "WEBVTT\n\n";
    auto stamp = [](int ms) {
      char text[32];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
      return std::string(text);
    };
    for (int i = 0; i < 2400; ++i) {
      const int start = i * 3000;
      out << i + 1 << "\n" << stamp(start) << " --> " << stamp(start + 2800) << "\n<v "
          << (i % 2 ? "Alice" : "Bob") << ">we went over item " << i << " of the plan and agreed on the next steps</v>\n\n";
    }
  }
};

Notes& notes() {
  static Notes n;
  return n;
}

struct Page {
  const char* name;
  const char* query;  // the command's argument
  store::NoteQuery store_query;
};

const Page kPages[] = {
    {"first page", R"({"sort":"newest","limit":50,"offset":0})", {.sort = store::NoteSort::newest, .limit = 50}},
    {"summaries by title", R"({"has_summary":true,"sort":"title","limit":100,"offset":0})",
     {.has_summary = true, .sort = store::NoteSort::title, .limit = 100}},
    {"search", R"({"search":"budget roadm","sort":"newest","limit":50,"offset":0})",
     {.search = "budget roadm", .sort = store::NoteSort::newest, .limit = 50}},
};

void BM_ListNotesCommand(benchmark::State& state) {
  const Page& page = kPages[state.range(0)];
  state.SetLabel(page.name);
  auto& app = notes().rig.app;
  const std::string args = std::string(R"({"query":)") + page.query + "}";
  for (auto _ : state) {
    auto answer = app.invoke_command("notetaker_list_notes", args);
    if (!answer.ok) state.SkipWithError(answer.json.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListNotesCommand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ListNotesStoreQuery(benchmark::State& state) {
  const Page& page = kPages[state.range(0)];
  state.SetLabel(page.name);
  auto& store = notes().notetaker->store();
  for (auto _ : state) {
    auto rows = store.query_notes(page.store_query);
    if (!rows) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListNotesStoreQuery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ReadTwoHourVtt(benchmark::State& state) {
  const std::string path = notes().vtt.string();
  for (auto _ : state) {
    auto note = importer::parse_import_file(path);
    if (!note || note->segments.size() != 2400) state.SkipWithError("the file was not read whole");
    benchmark::DoNotOptimize(note);
  }
}
BENCHMARK(BM_ReadTwoHourVtt)->Unit(benchmark::kMillisecond);

// Each run adds one note (the import makes no duplicate check).
void BM_ImportTwoHourVttCommand(benchmark::State& state) {
  auto& app = notes().rig.app;
  const std::string args = nlohmann::json{{"paths", {notes().vtt.string()}}}.dump();
  for (auto _ : state) {
    auto answer = app.invoke_command("notetaker_import", args);
    if (!answer.ok || nlohmann::json::parse(answer.json)["imported"] != 1) state.SkipWithError(answer.json.c_str());
  }
}
BENCHMARK(BM_ImportTwoHourVttCommand)->Unit(benchmark::kMillisecond);

}  // namespace
