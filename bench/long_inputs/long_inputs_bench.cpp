// Long and hostile inputs, each measured with the time it takes and the peak memory of a child
// process that does only that work (counter "peak_MB", over the child's own start). Targets:
// - notes search for "the" over one note of 8 MB and over 200 one-hour notes: under 1 s, the
//   substring search (index not ready) of a 1 KB repetitive query under 1 s, the simple list's
//   60 KB query under 1 s;
// - a chat answer of 16 MB of small objects decoded under 1 s with under 64 MB peak; 30 MB of
//   "[" refused under 100 ms with under 64 MB peak; a model list of a million entries under 1 s;
// - the MCP reader's private copy of a lone -wal: its size and time (a 200 MB -wal under 2 s), a
//   2 GB sparse one refused at once without a copy;
// - the Wispr Flow import of 20 meetings of 2,000 lines, of one 32 MB line, and of two million
//   lines in one meeting: under 256 MB peak, refused meetings named; four million lines without
//   text refused at the file's line limit under 1 s; 20 meetings of 15 lines of nearly 1 MB;
// - one hyphenated search word of 64 to 512 tokens, 32 one-token words and words of 8 tokens over
//   a note of 8 or 16 MB of one word said over and over: each under 4 s and 64 MB peak; an
//   English-like 16 MB note searched for a word of its own first 50 words: found, under 1 s.
// Needs nothing but a temporary folder (TMPDIR).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/support/child_peak.h"
#include "llm_client/decode.h"
#include "notetaker/importer/wispr.h"
#include "notetaker/store/note_store.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;
using namespace orvak;
using notetaker::store::NoteQuery;
using notetaker::store::NoteStore;
using notetaker::store::TranscriptSegment;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "orvak-long-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs `work` in a child; the child's peak resident memory in MB over that of a child that
// does nothing, and whether the work succeeded.
struct ChildRun {
  double peak_mb = 0;
  bool ok = false;
};

ChildRun in_child(const std::function<bool()>& work) {
  const auto peak = orvak::bench::child_peak(work);
  ChildRun run;
  run.ok = peak.ok;
  run.peak_mb = peak.kb / 1024.0;
  return run;
}

// Appended, not added: GCC 12 at -O3 warns (wrongly) of an overlapping copy for "n" + number.
std::string numbered(const char* prefix, std::size_t n) {
  std::string out = prefix;
  out.append(std::to_string(n));
  return out;
}

// English-like text where "the" is about one word in twelve.
std::string transcript_text(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"the",  "budget", "and",   "we",  "looked", "at",     "the",  "numbers", "for",
                                "next", "quarter", "then", "the", "team",   "agreed", "that", "plan",    "is",
                                "good", "enough",  "to",   "ship", "by",    "the",    "end",  "of",      "march."};
  std::string out;
  out.reserve(bytes + 16);
  unsigned x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % (sizeof words / sizeof *words)];
    out += ' ';
  }
  return out;
}

struct SearchCorpus {
  TempFolder dir;
  std::unique_ptr<NoteStore> store;
  SearchCorpus() {
    auto opened = NoteStore::open(dir.path / "notes.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    auto add = [&](const std::string& id, std::int64_t at, const std::vector<TranscriptSegment>& segments) {
      auto r = store->insert_imported({id, notetaker::store::NoteSource::file, "Call " + id, at, 3'600'000, "", {}},
                                      segments);
      if (!r) std::abort();
    };
    add("long", 1, {{"them", 0, 1000, transcript_text(8u << 20, 1)}});
    for (int i = 0; i < 200; ++i) {
      std::vector<TranscriptSegment> segments;
      for (int line = 0; line < 600; ++line)  // an hour: 600 lines of about 100 bytes
        segments.push_back({line % 2 ? "me" : "them", line * 6000, line * 6000 + 5000,
                            transcript_text(100, static_cast<unsigned>(i * 1000 + line))});
      add(numbered("hour", static_cast<std::size_t>(i)), 1000 + i, segments);
    }
  }
};

SearchCorpus& search_corpus() {
  static SearchCorpus c;
  return c;
}

void BM_SearchCommonWord(benchmark::State& state) {
  NoteStore& store = *search_corpus().store;
  const bool only_long = state.range(0) == 0;
  NoteQuery q{.search = "the", .limit = 100};
  if (only_long) q.date_to = 2;  // the 8 MB note alone
  else q.date_from = 1000;       // the 200 one-hour notes (100 per page)
  for (auto _ : state) {
    auto page = store.query_notes(q);
    if (!page || page->rows.empty() || !page->rows[0].snippet) state.SkipWithError("no snippet");
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(only_long ? "one 8 MB note" : "200 one-hour notes");
}
BENCHMARK(BM_SearchCommonWord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SubstringSearch(benchmark::State& state) {
  SearchCorpus& c = search_corpus();
  auto db = utils::sqlite::Connection::open((c.dir.path / "notes.db").string(), {});
  if (!db) std::abort();
  NoteStore fallback(std::move(*db), false);
  const bool list = state.range(0) == 1;
  const std::string query = list ? std::string(60'000, 'e') : std::string(1023, 'e') + "x";
  for (auto _ : state) {
    if (list) {
      auto found = fallback.list_meetings(query);
      if (!found) state.SkipWithError(found.error().c_str());
    } else {
      auto page = fallback.query_notes({.search = query});
      if (!page) state.SkipWithError(page.error().c_str());
    }
  }
  state.SetLabel(list ? "simple list, 60 KB query" : "notes list, 1 KB query");
}
BENCHMARK(BM_SubstringSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One note of `mb` MB of a single word said over and over (a silence loop in a transcript), or
// of English-like text, searched for one hyphenated word of `tokens` tokens.
struct PhraseCorpus {
  TempFolder dir;
  std::unique_ptr<NoteStore> store;
  PhraseCorpus(std::size_t mb, bool english) {
    auto opened = NoteStore::open(dir.path / "notes.db");
    if (!opened) std::abort();
    store = std::move(*opened);
    std::string text;
    if (english) {
      text = transcript_text(mb << 20, 7);
    } else {
      text.reserve((mb << 20) + 8);
      while (text.size() < (mb << 20)) text += "you ";
    }
    auto r = store->insert_imported({"loop", notetaker::store::NoteSource::file, "Call", 1, 1000, "", {}},
                                    {{"them", 0, 1000, std::move(text)}});
    if (!r) std::abort();
  }
};

std::string hyphenated(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '-';
    out += w;
  }
  return out;
}

void BM_SearchLongPhrase(benchmark::State& state) {
  const auto mb = static_cast<std::size_t>(state.range(0));
  const auto tokens = static_cast<std::size_t>(state.range(1));
  // 0: one hyphenated word of `tokens` tokens; 1: the same of the English-like note's own words;
  // 2: `tokens` words of one token each; 3: words of 8 tokens, `tokens` in all.
  const int kind = static_cast<int>(state.range(2));
  const bool english = kind == 1;
  PhraseCorpus corpus(mb, english);
  std::vector<std::string> words;
  if (english) {
    // The first `tokens` words of the note itself, so that the phrase is found.
    std::string head = transcript_text(4096, 7);
    std::size_t at = 0;
    while (words.size() < tokens) {
      auto space = head.find(' ', at);
      std::string w = head.substr(at, space - at);
      if (!w.empty() && w.back() == '.') w.pop_back();
      words.push_back(w);
      at = space + 1;
    }
  } else {
    words.assign(tokens, "you");
  }
  std::string search = hyphenated(words);
  if (kind == 2 || kind == 3) {
    const std::size_t per_word = kind == 2 ? 1 : 8;
    search.clear();
    for (std::size_t i = 0; i < tokens; i += per_word) {
      if (!search.empty()) search += ' ';
      search += hyphenated(std::vector<std::string>(per_word, "you"));
    }
  }
  auto search_once = [&] {
    auto page = corpus.store->query_notes({.search = search});
    return static_cast<bool>(page);
  };
  std::size_t found = 0;
  for (auto _ : state) {
    auto page = corpus.store->query_notes({.search = search});
    if (page) found = page->rows.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["found"] = static_cast<double>(found);
  state.counters["peak_MB"] = in_child(search_once).peak_mb;
  const char* labels[] = {"one word, \"you you ...\" note, MB ", "one word, English-like note, MB ",
                          "words of one token, \"you you ...\" note, MB ", "words of 8 tokens, \"you you ...\" note, MB "};
  state.SetLabel(numbered(labels[kind], mb));
}
BENCHMARK(BM_SearchLongPhrase)
    ->Args({8, 64, 0})
    ->Args({8, 256, 0})
    ->Args({16, 512, 0})
    ->Args({16, 50, 1})
    ->Args({16, 32, 2})
    ->Args({16, 32, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_DecodeProviderAnswer(benchmark::State& state) {
  std::string body;
  const int kind = static_cast<int>(state.range(0));
  if (kind == 0) {
    body = R"({"choices":[{"message":{"content":"kept"}}],"usage":[)";
    while (body.size() < (16u << 20)) body += "{},";
    body += "{}]}";
  } else if (kind == 1) {
    body = std::string(30u << 20, '[');
  } else {
    body = R"({"data":[)";
    for (int i = 0; i < 1'000'000; ++i) body += R"({"id":"model-)" + std::to_string(i) + R"("},)";
    body += R"({"id":"last"}]})";
  }
  auto decode = [&] {
    if (kind == 2) return static_cast<bool>(llm_client::decode_model_list(body));
    return kind == 0 ? static_cast<bool>(llm_client::decode_chat_answer(body)) : !llm_client::decode_chat_answer(body);
  };
  for (auto _ : state)
    if (!decode()) state.SkipWithError("unexpected decode");
  state.counters["peak_MB"] = in_child(decode).peak_mb;
  state.counters["body_MB"] = static_cast<double>(body.size()) / (1 << 20);
  state.SetLabel(kind == 0 ? "16 MB of small objects" : kind == 1 ? "30 MB of [" : "a million models");
}
BENCHMARK(BM_DecodeProviderAnswer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A notes.db whose notes live only in a lone -wal of about `wal_mb` MB (or, sparse, `sparse_mb`).
struct LoneWal {
  TempFolder dir;
  fs::path db;
  LoneWal(std::size_t wal_mb, std::size_t sparse_mb) {
    db = dir.path / "notes.db";
    TempFolder writer;
    {
      auto opened = NoteStore::open(writer.path / "notes.db");
      if (!opened) std::abort();
      (*opened)->with_connection([&](utils::sqlite::Connection& c) { return static_cast<bool>(c.exec("PRAGMA wal_autocheckpoint=0")); });
      for (std::size_t i = 0; i < wal_mb / 2 + 1; ++i) {
        auto r = (*opened)->insert_imported({numbered("n", i), notetaker::store::NoteSource::file, "Note", 1, 1, "", {}},
                                            {{"me", 0, 1, transcript_text(1u << 19, static_cast<unsigned>(i))}});
        if (!r) std::abort();
      }
      for (const char* side : {"", "-wal"}) {
        std::string name = "notes.db";
        name.append(side);
        fs::copy_file(writer.path / name, db.string().append(side));
      }
    }
    if (sparse_mb) fs::resize_file(db.string() + "-wal", sparse_mb << 20);
  }
};

void BM_McpLoneWalCopy(benchmark::State& state) {
  const bool sparse = state.range(0) == 1;
  LoneWal wal(sparse ? 8 : 200, sparse ? 2048 : 0);
  utils::sqlite::OpenOptions options;
  options.leave_untouched = true;
  options.time_limit = std::chrono::milliseconds(4000);
  for (auto _ : state) {
    auto db = utils::sqlite::Connection::open(wal.db.string(), options);
    if (sparse != !db) state.SkipWithError(db ? "the sparse -wal was copied" : db.error().c_str());
    if (db) benchmark::DoNotOptimize(db->query_integer("SELECT COUNT(*) FROM meetings"));
  }
  state.counters["wal_MB"] = static_cast<double>(fs::file_size(wal.db.string() + "-wal")) / (1 << 20);
  state.SetLabel(sparse ? "2 GB sparse -wal, refused" : "200 MB -wal, copied");
}
BENCHMARK(BM_McpLoneWalCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A Wispr Flow folder of generated meetings.
struct WisprExport {
  TempFolder dir;
  fs::path wispr;
  explicit WisprExport(int kind) {
    wispr = dir.path / "config" / "Wispr Flow";
    fs::create_directories(wispr);
    auto db = utils::sqlite::Connection::open((wispr / "flow.sqlite").string(), {});
    if (!db || !db->exec("CREATE TABLE Meetings (id TEXT, title TEXT, createdAt TEXT, endedAt INTEGER, recordedMs INTEGER,"
                         " summary TEXT, notes TEXT, participantNames TEXT, speakerAssignments TEXT, speakerMap TEXT,"
                         " isDeleted INTEGER, isTourDemo INTEGER)"))
      std::abort();
    const int meetings = kind == 0 || kind == 4 ? 20 : 1;
    for (int m = 0; m < meetings; ++m) {
      const std::string id = numbered("m", static_cast<std::size_t>(m));
      if (!db->run("INSERT INTO Meetings VALUES (?1, ?2, '2024-01-01 00:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0)",
                   {id, "Meeting " + id}))
        std::abort();
      fs::create_directories(wispr / "meetings" / id);
      std::ofstream out(wispr / "meetings" / id / "refined.ndjson", std::ios::binary);
      if (kind == 1) {
        out << R"({"text":")" << std::string(32u << 20, 'x') << "\"}\n";
        continue;
      }
      if (kind == 3) {  // four million lines without text, in the transcript and the speakers' file
        for (const char* file : {"refined.ndjson", "speakers.observations.ndjson"}) {
          std::ofstream side(wispr / "meetings" / id / file, std::ios::binary);
          for (int i = 0; i < 4'000'000; ++i) side << "{\"a\":1}\n";
        }
        continue;
      }
      if (kind == 4) {  // fifteen lines of nearly 1 MiB each
        const std::string words(1'000'000, 'w');
        for (int i = 0; i < 15; ++i) out << R"({"text":")" << words << R"(","startRecordingMs":)" << i << R"(,"endRecordingMs":)" << i + 1 << "}\n";
        continue;
      }
      const int lines = kind == 0 ? 2000 : 2'000'000;
      for (int i = 0; i < lines; ++i)
        out << R"({"text":"line )" << i << R"( of the meeting","speaker":{"id":"s1"},"startRecordingMs":)" << i * 1000
            << R"(,"endRecordingMs":)" << i * 1000 + 900 << "}\n";
    }
  }
};

void BM_WisprImport(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  WisprExport source(kind);
  TempFolder notes;
  ::setenv("XDG_CONFIG_HOME", (source.dir.path / "config").c_str(), 1);
  std::size_t round = 0;
  auto import_once = [&] {
    auto store = NoteStore::open(notes.path / numbered("notes", round++).append(".db"));
    if (!store) return false;
    auto report = notetaker::importer::import_from_wispr(**store);
    if (!report) return false;
    if (kind == 0) return report->imported == 20;
    if (kind == 4) return report->imported + report->failed.size() == 20;
    return report->failed.size() == 1;
  };
  for (auto _ : state)
    if (!import_once()) state.SkipWithError("unexpected import");
  state.counters["peak_MB"] = in_child(import_once).peak_mb;
  const char* labels[] = {"20 meetings of 2,000 lines", "one 32 MB line", "two million lines",
                          "4 M text-less lines in two files", "20 meetings of 15 lines of 1 MB"};
  state.SetLabel(labels[kind]);
}
BENCHMARK(BM_WisprImport)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
