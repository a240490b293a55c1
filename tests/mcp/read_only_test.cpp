// `orvak mcp` never writes the data folder: every file there (and the folders themselves)
// keeps its bytes and modification time through a series of tool calls, whatever state the
// WAL-mode notes.db is in, also while the desktop's notes store has it open and writes. And a
// database that is not a regular file is refused instead of blocking the server.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "notetaker/store/note_store.h"
#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "tests/support/temp_dir.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::test {
namespace {

namespace fs = std::filesystem;

// Every entry under `root`, by its relative path: its kind, modification time and, for files,
// bytes. Equal snapshots: nothing was created, removed or written.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISREG(st.st_mode)) entry += read_file(p);
    out[fs::relative(p, root).string()] = std::move(entry);
  };
  add(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
  return out;
}

std::vector<std::string> names(const std::map<std::string, std::string>& snap) {
  std::vector<std::string> out;
  for (const auto& [name, _] : snap) out.push_back(name);
  return out;
}

Note note(int i) {
  return Note{.id = "n" + std::to_string(i), .title = "Call number " + std::to_string(i),
              .started_at = 1'760'000'000'000 + i * 3'600'000LL, .duration_ms = 60'000,
              .attendees = {"Mirel Dunca"}, .summary = "Summary " + std::to_string(i),
              .segments = {{"me", 1000, 2000, "word" + std::to_string(i)}}};
}

class ReadOnlyTest : public McpTest {
protected:
  fs::path notes_db() const { return data() / "notetaker" / "notes.db"; }

  // The calls of an assistant's session; each must see `notes` notes.
  void run_calls(McpProcess& server, int notes) {
    ToolReply found = call(server, "search_notes", R"({"limit":100})");
    EXPECT_FALSE(found.is_error) << found.text;
    EXPECT_NE(found.text.find("\"total\":" + std::to_string(notes) + "}"), std::string::npos) << found.text;
    ToolReply word = call(server, "search_notes", R"({"query":"word1"})");
    EXPECT_FALSE(word.is_error) << word.text;
    EXPECT_NE(word.text.find("\"id\":\"n1\""), std::string::npos) << word.text;
    ToolReply one = call(server, "get_note", R"({"id":"n1"})");
    EXPECT_FALSE(one.is_error) << one.text;
    EXPECT_NE(one.text.find("Call number 1"), std::string::npos) << one.text;
    for (const char* tool : {"list_people", "list_folders"}) {
      ToolReply r = call(server, tool);
      EXPECT_FALSE(r.is_error) << tool << ": " << r.text;
    }
    ToolReply dictations = call(server, "search_dictations");
    EXPECT_FALSE(dictations.is_error) << dictations.text;
    EXPECT_NE(dictations.text.find("Dictated once"), std::string::npos) << dictations.text;
  }

  // Writes the notes with the store held open and its checkpoints off, and keeps a copy of
  // the folder as a crash would leave it: the notes live in notes.db-wal only.
  void write_crash_image(int notes) {
    TempDir writer_dir;
    const fs::path writer_data = writer_dir / "data";
    fs::create_directories(writer_data / "notetaker");
    auto store = notetaker::store::NoteStore::open(writer_data / "notetaker" / "notes.db");
    ASSERT_TRUE(store) << store.error();
    (*store)->with_connection([](utils::sqlite::Connection& db) {
      auto off = db.exec("PRAGMA wal_autocheckpoint=0");
      EXPECT_TRUE(off) << off.error();
      return 0;
    });
    std::vector<Note> list;
    for (int i = 1; i <= notes; ++i) list.push_back(note(i));
    add_notes(**store, list);
    fs::create_directories(data() / "notetaker");
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::copy_file(writer_data / "notetaker" / ("notes.db" + std::string(suffix)),
                    data() / "notetaker" / ("notes.db" + std::string(suffix)));
    // The main file alone holds none of the notes: only a reader of the WAL finds them.
    auto main_only = utils::sqlite::Connection::open("file:" + notes_db().string() + "?immutable=1",
                                                     {.read_only = true, .uri = true});
    ASSERT_TRUE(main_only) << main_only.error();
    auto in_main = main_only->query_integer("SELECT COUNT(*) FROM meetings");
    if (in_main) ASSERT_EQ(*in_main, 0);
    else ASSERT_EQ(in_main.error(), "no such table: meetings");  // even the schema is in the WAL
  }

  // The history is written elsewhere and copied in: the settings that its manager saves on
  // the way may land late, and would then look like a write of the server.
  void SetUp() override {
    write_history(history_dir / "data", {{1'760'000'000, "Dictated once"}});
    fs::create_directories(data());
    fs::copy_file(history_dir / "data" / "history.db", data() / "history.db");
  }

  TempDir history_dir;
};

TEST_F(ReadOnlyTest, WalDatabaseWithTheWriterClosedGetsNoSideFiles) {
  write_notes(data(), {note(1), note(2), note(3)});
  const auto before = snapshot(data());
  ASSERT_EQ(before.count("notetaker/notes.db-wal"), 0u);
  auto server = start();
  run_calls(*server, 3);
  run_calls(*server, 3);
  EXPECT_EQ(names(snapshot(data())), names(before));
  EXPECT_EQ(snapshot(data()), before);
}

// A crash image in three forms: as it was left, without its -shm, and with a -shm of garbage.
TEST_F(ReadOnlyTest, CommittedDataInALeftOverWalIsReadWithoutTouchingIt) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& shm);
  };
  const Case cases[] = {
      {"wal and shm", [](const fs::path&) {}},
      {"wal without shm", [](const fs::path& shm) { fs::remove(shm); }},
      {"damaged shm", [](const fs::path& shm) { write_file(shm, std::string(fs::file_size(shm), '\xA5')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data() / "notetaker");
    write_crash_image(4);
    c.change(data() / "notetaker" / "notes.db-shm");
    const auto before = snapshot(data());
    auto server = start();
    run_calls(*server, 4);
    run_calls(*server, 4);
    EXPECT_EQ(names(snapshot(data())), names(before));
    EXPECT_EQ(snapshot(data()), before);
  }
}

TEST_F(ReadOnlyTest, SeesWhatTheRunningDesktopCommitsAndLeavesItsFilesAlone) {
  fs::create_directories(data() / "notetaker");
  auto store = notetaker::store::NoteStore::open(notes_db());
  ASSERT_TRUE(store) << store.error();
  add_notes(**store, {note(1), note(2)});
  auto server = start();
  for (int notes = 2; notes <= 4; ++notes) {
    SCOPED_TRACE(notes);
    const auto before = snapshot(data());
    run_calls(*server, notes);
    EXPECT_EQ(snapshot(data()), before);
    // The desktop goes on writing between the assistant's calls.
    add_notes(**store, {note(notes + 1)});
  }
  // And its own writes still go through after the reader's calls.
  auto count = (*store)->with_connection([](utils::sqlite::Connection& db) {
    return db.query_integer("SELECT COUNT(*) FROM meetings");
  });
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 5);
}

TEST_F(ReadOnlyTest, ADatabaseThatIsNotARegularFileIsRefused) {
  struct Case {
    const char* fifo;  // relative to the data folder
    const char* tool;
  };
  const Case cases[] = {
      {"notetaker/notes.db", "search_notes"},
      {"notetaker/notes.db", "get_note"},
      {"notetaker/notes.db-wal", "list_people"},
      {"history.db", "search_dictations"},
      {"history.db-journal", "search_dictations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fifo) + " " + c.tool);
    fs::remove_all(data());
    write_notes(data(), {note(1)});
    write_history(data(), {{1'760'000'000, "Dictated once"}});
    const fs::path fifo = data() / c.fifo;
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto server = start();
    ToolReply reply = call(*server, c.tool, R"({"id":"n1"})");
    EXPECT_TRUE(reply.is_error);
    EXPECT_NE(reply.text.find(fifo.string() + " is not a regular file, so it cannot be a database."), std::string::npos)
        << reply.text;
    // The server goes on answering.
    EXPECT_EQ(server->ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
}

// The private copies a lone -wal needs live in the server's temporary folder.
std::vector<std::string> copies_in(const fs::path& tmp) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) out.push_back(e.path().filename().string());
  return out;
}

// A lone -wal is copied to be read, within a bound: a larger one (here a sparse one) is refused
// naming the bound, before anything is copied. A copy's folder that a killed server left behind
// is removed by the next server that copies, and a server's own copy has no name once open.
TEST_F(ReadOnlyTest, ALoneWalIsCopiedWithinABoundAndLeavesNothingBehind) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  write_crash_image(4);
  fs::remove(data() / "notetaker" / "notes.db-shm");
  const fs::path wal = data() / "notetaker" / "notes.db-wal";
  const auto real_size = fs::file_size(wal);
  // What a server killed in its copy leaves: its folder, named after a process that is gone.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const fs::path orphan = tmp / ("orvak-db-" + std::to_string(gone) + "-AbCdEf");
  fs::create_directories(orphan);
  write_file(orphan / "copy.db", "half a copy");
  // Another process's copy is kept: it is alive.
  const fs::path alive = tmp / ("orvak-db-" + std::to_string(::getpid()) + "-AbCdEf");
  fs::create_directories(alive);

  auto server = start({{"TMPDIR", tmp.string()}});
  run_calls(*server, 4);
  EXPECT_EQ(copies_in(tmp), std::vector<std::string>{alive.filename().string()});

  fs::resize_file(wal, utils::sqlite::kMaxPrivateCopySideBytes + 1);
  const auto before = snapshot(data());
  for (const char* tool : {"search_notes", "get_note", "list_people", "list_folders"}) {
    SCOPED_TRACE(tool);
    ToolReply reply = call(*server, tool, R"({"id":"n1"})");
    EXPECT_TRUE(reply.is_error);
    EXPECT_EQ(reply.text, "Could not open the notes: " + wal.string() + " holds 257 MB, more than the 256 MB copied to "
                          "read the database without changing it. Open the application once so that it finishes the "
                          "write it left unfinished.");
  }
  EXPECT_EQ(copies_in(tmp), std::vector<std::string>{alive.filename().string()});
  EXPECT_EQ(snapshot(data()), before);
  fs::resize_file(wal, real_size);
  run_calls(*server, 4);
}

// A rollback journal left beside history.db by a desktop killed while it wrote: the history
// is read as it was before that write, from a private copy, and the folder stays as it was.
TEST_F(ReadOnlyTest, AHotJournalBesideTheHistoryIsReadPast) {
  write_notes(data(), {note(1), note(2), note(3), note(4)});
  const fs::path history = data() / "history.db";
  {
    // A writer in the middle of a large change, its pages spilled into the file, copied as a
    // crash leaves it.
    TempDir writer;
    fs::copy_file(history, writer / "history.db");
    auto db = utils::sqlite::Connection::open((writer / "history.db").string(), {});
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("PRAGMA cache_size = 1; BEGIN; UPDATE transcription_history SET transcription_text = 'changed';"
                         "CREATE TABLE filler (x); INSERT INTO filler SELECT zeroblob(4000) FROM"
                         " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) SELECT i FROM n)"));
    ASSERT_TRUE(fs::exists(writer / "history.db-journal"));
    fs::copy_file(writer / "history.db", history, fs::copy_options::overwrite_existing);
    fs::copy_file(writer / "history.db-journal", data() / "history.db-journal");
  }
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const auto before = snapshot(data());
  auto server = start({{"TMPDIR", tmp.string()}});
  run_calls(*server, 4);
  EXPECT_EQ(snapshot(data()), before);
  EXPECT_TRUE(copies_in(tmp).empty());
}

}  // namespace
}  // namespace orvak::test
