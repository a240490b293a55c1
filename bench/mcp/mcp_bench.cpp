// The MCP server: time from starting `orvak mcp` to its first reply, the cost of "initialize"
// and "tools/list", and the tools over large databases: search_dictations over 100,000
// dictations, search_notes over 10,000 notes with 500,000 segments (with the full-text index
// and on the pattern fallback), and one 60 KB page of get_note. The "Server" cases run each
// call through a real `orvak mcp` process, as an assistant meets it, and report the server's
// peak memory (peak_MiB): the tools over the large store, the same store with one note of a
// 16 MiB title and a 16 MiB transcript line, databases whose reads never end or whose WAL side
// files hold random bytes, the longest search the notes take and searches of 2 MiB, and one
// 256 MiB request line.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/server.h"
#include "mcp/tools/tools.h"
#include "notetaker/store/note_store.h"
#include "notetaker/store/people.h"
#include "tests/mcp/endless_databases.h"
#include "tests/mcp/mcp_process.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;
using orvak::utils::sqlite::Connection;
using orvak::utils::sqlite::Value;

namespace {

// Times the MCP server at two depths, over databases built once per run. run_tool and the two
// answer_line cases call the server's code inside this process, while run_in_server drives a child
// process through its input and output and also records its peak memory and the size of its last
// reply. The cases over a store take their data folder from fixture(), whose first call builds all
// the folders before the timed loop of the case that asked. The texts of the large stores come
// from a fixed word list and counters, so it is known beforehand which rows hold a query's words.
constexpr const char* kWords[] = {"budget", "roadmap", "hiring", "launch", "pricing", "design", "review", "customer",
                                  "quarter", "metrics", "support", "release", "travel", "office", "contract"};

// Only the seed modulo 15 matters, so there are 15 different texts of a given length. The step of
// 13 shares no factor with 15, so any 15 words in a row hold the whole list: sentence(1, 3) takes
// the indexes 7, 20 % 15 = 5 and 33 % 15 = 3, giving "customer design launch". A list of another
// length can break this, and with it the queries that count on a word being in every row.
std::string sentence(int seed, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[static_cast<unsigned>(seed * 7 + i * 13) % std::size(kWords)];
  }
  return out;
}

// Throws, so that a failed setup step stops the building of the fixture instead of leaving a
// half-filled database to be measured.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// One folder of each kind, made once per run of the program.
struct Fixture {
  // Declared first because the paths below are initialised from it, in the order of declaration.
  orvak::test::TempDir dir;
  fs::path history = dir / "history";
  fs::path notes = dir / "notes";
  fs::path fallback = dir / "fallback";
  fs::path huge = dir / "huge";
  fs::path endless = dir / "endless";
  fs::path damaged = dir / "damaged";

  // The order matters: the fallback folder copies the notes database and the huge one copies both
  // notes and history, so those two must be written and closed first. write_history and
  // write_notes hold their connections in locals, which are gone when they return.
  Fixture() {
    write_history();
    write_notes(notes);
    fs::create_directories(fallback / "notetaker");
    fs::copy_file(notes / "notetaker" / "notes.db", fallback / "notetaker" / "notes.db");
    auto db = Connection::open((fallback / "notetaker" / "notes.db").string(), {});
    // Taking one row out of the full-text index is the only difference from the notes folder, and
    // the fallback cases rest on it. The notes themselves are all still there.
    check(db.ok() && db->exec("DELETE FROM notes_fts WHERE rowid = (SELECT MIN(rowid) FROM notes_fts)").ok(), "fallback");
    write_huge_note();
    orvak::test::write_endless_databases(endless);
    orvak::test::write_damaged_wal_databases(damaged);
  }

  // The large store plus one note whose title and one transcript line are 16 MiB of words.
  void write_huge_note() {
    fs::create_directories(huge / "notetaker");
    fs::copy_file(notes / "notetaker" / "notes.db", huge / "notetaker" / "notes.db");
    fs::copy_file(history / "history.db", huge / "history.db");
    // Whole copies of a 19-byte phrase are added until 16 MiB is reached: 883,012 copies make
    // 16,777,228 bytes, 12 over. The copied notes hold "quarter" but not "quarterly", so that word
    // singles out this note.
    std::string words;
    while (words.size() < (16u << 20)) words += "quarterly forecast ";
    auto store = orvak::notetaker::store::NoteStore::open(huge / "notetaker" / "notes.db");
    check(store.ok(), "huge notes.db");
    (*store)->with_connection([&](Connection& db) {
      // The start time is later than that of the last copied note (1,735,996,400,000), which makes
      // this the newest note of the store. The search row is refreshed after both inserts, as an
      // earlier refresh could not see the segment.
      check(db.run("INSERT INTO meetings (id, title, started_at, status, attendees) VALUES ('huge', ?1, ?2, 'ready', '[]')",
                   {words, std::int64_t{1'800'000'000'000}})
                .ok() &&
                db.run("INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('huge', 'me', 0, 1, ?1)",
                       {words})
                    .ok() &&
                orvak::notetaker::store::refresh_search_row(db, "huge").ok(),
            "huge note");
      return 0;
    });
  }

  // The table is made here by hand, not by a store class as for the notes, so the columns must be
  // kept in step with what the dictation search reads.
  void write_history() {
    fs::create_directories(history);
    auto db = Connection::open((history / "history.db").string(), {});
    check(db.ok(), "history.db");
    // The BEGIN at the end opens one transaction for all the inserts below; without it SQLite
    // would commit each of the 100,000 rows by itself.
    check(db->exec("CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
                   "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
                   "transcription_text TEXT NOT NULL, post_processed_text TEXT, post_process_prompt TEXT, "
                   "post_process_requested BOOLEAN NOT NULL DEFAULT 0); BEGIN")
              .ok(),
          "history schema");
    auto insert = db->prepare(
        "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, post_processed_text) "
        "VALUES ('x.wav', ?1, 't', ?2, ?3)");
    check(insert.ok(), "history insert");
    for (int i = 0; i < 100'000; ++i) {
      // Every third row, 33,334 in all, has a processed text, made from the next seed so that it
      // differs from the raw one. The other rows store NULL.
      Value processed = i % 3 == 0 ? Value(sentence(i + 1, 12)) : Value(nullptr);
      // SQLite refuses new bindings on a statement that was stepped and not reset, so each row
      // ends with reset(). The timestamps are 60 apart and end at 1,705,999,940.
      check(insert->bind_all({std::int64_t{1'700'000'000} + i * 60, sentence(i, 20), processed}).ok() &&
                insert->run_to_end().ok() && insert->reset().ok(),
            "history row");
    }
    check(db->exec("COMMIT").ok(), "history commit");
  }

  // Fills a new store in a single transaction on the store's own connection, so a check that
  // throws midway leaves the notes uncommitted.
  static void write_notes(const fs::path& data) {
    fs::create_directories(data / "notetaker");
    auto store = orvak::notetaker::store::NoteStore::open(data / "notetaker" / "notes.db");
    check(store.ok(), "notes.db");
    (*store)->with_connection([](Connection& db) {
      check(db.exec("BEGIN").ok(), "begin");
      // ?5 stands before ?4 in the VALUES list: the fourth value bound below is the summary, the
      // fifth the attendees.
      auto meeting = db.prepare(
          "INSERT INTO meetings (id, title, started_at, duration_ms, status, attendees, summary) "
          "VALUES (?1, ?2, ?3, 1800000, 'ready', ?5, ?4)");
      auto segment = db.prepare("INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)");
      check(meeting.ok() && segment.ok(), "prepare");
      for (int m = 0; m < 10'000; ++m) {
        const std::string id = fmt::format("m{}", m);
        // Every note names one of 200 topics, so that a topic is in 50 notes.
        const std::string topic = fmt::format("topic{}", m % 200);
        // And one of 300 people besides Mirel.
        const std::vector<std::string> people{"Mirel Dunca", fmt::format("Person {}", m % 300)};
        // The LL keeps the product in 64 bits: for the last note it is 35,996,400,000, too much
        // for a 32-bit int. The 30 words of the summary hold each word of the list twice. The
        // attendees are joined into JSON without escaping, which works only while the names have
        // no quotes or backslashes.
        check(meeting->bind_all({id, fmt::format("Call about {}", topic), std::int64_t{1'700'000'000'000} + m * 3'600'000LL,
                                 topic + " " + sentence(m, 30),
                                 fmt::format("[\"{}\",\"{}\"]", people[0], people[1])})
                      .ok() &&
                  meeting->run_to_end().ok() && meeting->reset().ok() &&
                  orvak::notetaker::store::set_note_people(db, id, people).ok(),
              "meeting");
        // Segments start 5,000 ms apart and last 4,000 ms, the speakers taking turns from "me".
        // Their 12 words leave out three of the 15, so a single segment need not hold every word
        // of a query.
        for (int s = 0; s < 50; ++s) {
          check(segment->bind_all({id, std::string(s % 2 ? "them" : "me"), std::int64_t{s} * 5000,
                                   std::int64_t{s} * 5000 + 4000, sentence(m * 50 + s, 12)})
                        .ok() &&
                    segment->run_to_end().ok() && segment->reset().ok(),
                "segment");
        }
        // One refresh for each note, after its 50 segments; a refresh before them would miss their
        // text.
        check(orvak::notetaker::store::refresh_search_row(db, id).ok(), "index row");
      }
      // One note whose transcript fills more than a 60 KB page.
      check(db.run("INSERT INTO meetings (id, title, started_at, status) VALUES ('long', 'Long call', 0, 'ready')").ok(),
            "long");
      // A line of 20 words has at least 149 bytes, so the 1,000 lines come to about 150 KB, more
      // than two pages. Start and end share ?1, so these segments have no length.
      for (int s = 0; s < 1000; ++s)
        check(db.run("INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('long', 'them', ?1, ?1, ?2)",
                     {std::int64_t{s} * 1000, sentence(s, 20)})
                  .ok(),
              "long segment");
      check(orvak::notetaker::store::refresh_search_row(db, "long").ok(), "long index");
      check(db.exec("COMMIT").ok(), "commit");
      return 0;
    });
  }
};

// The local static is built on the first call and kept until the program ends, so the library can
// enter a benchmark function several times without a rebuild. A run filtered to cases without a
// store never builds it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

orvak::mcp::json::Node arguments(const std::string& json) { return orvak::utils::strict_json::parse(json).value(); }

// Calls the tool directly, so the figure leaves out the request line and the process. The first
// failed call ends the case with its error, so that a quick failure is not reported as a time.
void run_tool(benchmark::State& state, const fs::path& data, const char* tool, const std::string& args_json) {
  // Parsed once ahead of the loop, which keeps the parsing of the arguments out of the figure.
  const auto args = arguments(args_json);
  for (auto _ : state) {
    auto result = orvak::mcp::mcp_call_tool(data, tool, args);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    // The result is also destroyed within the iteration, so its release is part of the time.
    benchmark::DoNotOptimize(result);
  }
}

void BM_SpawnToFirstReply(benchmark::State& state) {
  orvak::test::TempDir dir;
  auto env = orvak::test::private_env(dir.path(), {{"ORVAK_DATA_DIR", dir.path().string()}});
  for (auto _ : state) {
    orvak::test::McpProcess server(env, dir.path());
    if (!server.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})") || !server.read_line()) {
      state.SkipWithError("no reply");
      break;
    }
    // The clock stops once the reply is in, so the shutdown is not counted. The input is closed
    // before the wait, as a server still expecting requests would have no cause to end.
    state.PauseTiming();
    server.close_input();
    server.wait();
    state.ResumeTiming();
  }
}

void BM_Initialize(benchmark::State& state) {
  // A folder that should not exist keeps database work out of the figure.
  const fs::path data = "/nonexistent";
  for (auto _ : state)
    benchmark::DoNotOptimize(orvak::mcp::answer_line(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", data,
        orvak::mcp::mcp_call_tool));
}

void BM_ToolsList(benchmark::State& state) {
  const fs::path data = "/nonexistent";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        orvak::mcp::answer_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", data, orvak::mcp::mcp_call_tool));
}

void BM_SearchDictationsLatest(benchmark::State& state) { run_tool(state, fixture().history, "search_dictations", "{}"); }
void BM_SearchDictationsQuery(benchmark::State& state) {
  // Twenty words cover the whole list, so both query words are in the raw text of all 100,000
  // rows. They never stand side by side in this order: each word is followed by the one two places
  // back in the list, "launch" by "roadmap".
  run_tool(state, fixture().history, "search_dictations", R"({"query":"launch pricing","limit":200})");
}
// A topic word (in 50 notes), and words that are in every note (the worst case: all 10,000
// notes match and are counted).
void BM_SearchNotesIndexedTopic(benchmark::State& state) {
  run_tool(state, fixture().notes, "search_notes", R"({"query":"topic17"})");
}
void BM_SearchNotesIndexedEverywhere(benchmark::State& state) {
  run_tool(state, fixture().notes, "search_notes", R"({"query":"budget roadmap"})");
}
void BM_SearchNotesFallbackTopic(benchmark::State& state) {
  // "topic17" also begins "topic170" to "topic179", so a pattern that matches parts of words meets
  // 550 notes instead of 50.
  run_tool(state, fixture().fallback, "search_notes", R"({"query":"topic17"})");
}
void BM_SearchNotesFallbackEverywhere(benchmark::State& state) {
  run_tool(state, fixture().fallback, "search_notes", R"({"query":"budget roadmap"})");
}
void BM_GetNotePage(benchmark::State& state) { run_tool(state, fixture().notes, "get_note", R"({"id":"long"})"); }

// The server's peak resident memory so far, from the kernel's own count.
double peak_mib(pid_t pid) {
  // Linux gives the figure in kB: for "VmHWM:   20480 kB", substr(6) drops the label, stod skips
  // the blanks and stops at the unit, and 20480 / 1024 gives 20 MiB.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  // Reached when the file cannot be opened or has no such line, as for a process that has already
  // ended, so a peak of 0 means unknown.
  return 0;
}

// One request line, sent again on every iteration to one `orvak mcp` process over `data`.
void run_in_server(benchmark::State& state, const fs::path& data, const std::string& line) {
  // This folder is only the server's private surroundings; the store measured is the one
  // ORVAK_DATA_DIR names. The process starts before the loop, so its start is not timed.
  orvak::test::TempDir dir;
  orvak::test::McpProcess server(orvak::test::private_env(dir.path(), {{"ORVAK_DATA_DIR", data.string()}}), dir.path());
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    // The newline goes out by itself, which saves copying a line of up to 256 MiB to append it.
    // The line must hold no newline of its own, or it would count as several requests.
    if (!server.send(line) || !server.send("\n")) {
      state.SkipWithError("the server closed its input");
      break;
    }
    // Any line counts as a reply, an error answer too, since its content is not looked at. An
    // unexpected reply_bytes is the hint that a case measured a refusal.
    auto reply = server.read_line(std::chrono::seconds(120));
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    reply_bytes = reply->size();
  }
  // Read while the server is still in scope, as its /proc entry goes with the process. The peak
  // covers the start and all iterations, not one call.
  state.counters["peak_MiB"] = peak_mib(server.pid());
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}

// Both parts are pasted in unescaped, so the arguments must already be a JSON object:
// "list_folders" with {} ends in "params":{"name":"list_folders","arguments":{}}}.
std::string tool_line(const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + args + "}}";
}

void BM_ServerSearchNotesEverywhere(benchmark::State& state) {
  run_in_server(state, fixture().notes, tool_line("search_notes", R"({"query":"budget roadmap","limit":100})"));
}
void BM_ServerSearchNotesFallback(benchmark::State& state) {
  run_in_server(state, fixture().fallback, tool_line("search_notes", R"({"query":"topic17","limit":100})"));
}
void BM_ServerGetNotePage(benchmark::State& state) {
  run_in_server(state, fixture().notes, tool_line("get_note", R"({"id":"long"})"));
}
// The notes name 301 people: one who is in all 10,000, and 300 who are in 33 or 34 each.
void BM_ServerListPeople(benchmark::State& state) { run_in_server(state, fixture().notes, tool_line("list_people", "{}")); }
void BM_ServerListFolders(benchmark::State& state) { run_in_server(state, fixture().notes, tool_line("list_folders", "{}")); }
void BM_ServerSearchDictations(benchmark::State& state) {
  run_in_server(state, fixture().history, tool_line("search_dictations", R"({"query":"launch","limit":200})"));
}
// The 16 MiB title found by a word of it, a search that the huge note does not match, and the
// note read with its huge line as a transcript page.
void BM_ServerHugeTitleSearch(benchmark::State& state) {
  run_in_server(state, fixture().huge, tool_line("search_notes", R"({"query":"quarterly"})"));
}
void BM_ServerHugeStoreOtherSearch(benchmark::State& state) {
  // The 50 notes of this topic were copied from the large store, so the search has results while
  // the huge note stays out of them.
  run_in_server(state, fixture().huge, tool_line("search_notes", R"({"query":"topic17"})"));
}
void BM_ServerHugeNoteRead(benchmark::State& state) {
  run_in_server(state, fixture().huge, tool_line("get_note", R"({"id":"huge"})"));
}
void BM_ServerEndlessNotes(benchmark::State& state) {
  // A reply has to come within the 120 seconds of run_in_server, or the case ends with "no reply".
  run_in_server(state, fixture().endless, tool_line("search_notes", R"({"query":"kept"})"));
}
void BM_ServerEndlessDictations(benchmark::State& state) {
  run_in_server(state, fixture().endless, tool_line("search_dictations", "{}"));
}
void BM_ServerDamagedWalNotes(benchmark::State& state) {
  run_in_server(state, fixture().damaged, tool_line("search_notes", R"({"query":"kept"})"));
}
void BM_ServerDamagedWalDictations(benchmark::State& state) {
  run_in_server(state, fixture().damaged, tool_line("search_dictations", "{}"));
}
// The longest search the notes take: 32 words, each in every note of the large store.
void BM_ServerLongestSearch(benchmark::State& state) {
  std::string args = R"({"query":")";
  for (std::size_t i = 0; i < 32; ++i) {
    if (i) args += ' ';
    // The list has 15 words, so the 32 are the whole list twice, then "budget" and "roadmap" a
    // third time.
    args += kWords[i % std::size(kWords)];
  }
  args += R"("})";
  run_in_server(state, fixture().notes, tool_line("search_notes", args));
}
// The 10 opening bytes count towards the limit: 299,592 copies of the 7-byte word bring the text
// to 2,097,154 bytes, and the closing two make 2,097,156.
std::string two_mib_query() {
  std::string args = R"({"query":")";
  while (args.size() < (2u << 20)) args += "budget ";
  args += R"("})";
  return args;
}
void BM_ServerTwoMiBNotesSearch(benchmark::State& state) {
  run_in_server(state, fixture().notes, tool_line("search_notes", two_mib_query()));
}
void BM_ServerTwoMiBDictationsSearch(benchmark::State& state) {
  run_in_server(state, fixture().history, tool_line("search_dictations", two_mib_query()));
}
void BM_ServerOversizedLine(benchmark::State& state) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  // The 3 subtracted are the closing quote and braces, so the line is exactly 268,435,456 bytes
  // without its newline.
  run_in_server(state, fixture().notes, head + std::string((256u << 20) - head.size() - 3, 'x') + "\"}}");
}

}  // namespace

// The work is done in a child process, whose CPU time the library does not count, so the
// iterations must be chosen by wall time. The same holds for the BM_Server cases below.
BENCHMARK(BM_SpawnToFirstReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Initialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolsList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchDictationsLatest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDictationsQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotesIndexedTopic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotesIndexedEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotesFallbackTopic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNotesFallbackEverywhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNotePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSearchNotesEverywhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerSearchNotesFallback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerGetNotePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerListPeople)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerListFolders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerSearchDictations)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fixed count stops the library from repeating such heavy calls until its minimum time is
// filled.
BENCHMARK(BM_ServerHugeTitleSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerHugeStoreOtherSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerHugeNoteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerEndlessNotes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerEndlessDictations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerDamagedWalNotes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerDamagedWalDictations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ServerLongestSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerTwoMiBNotesSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerTwoMiBDictationsSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ServerOversizedLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
