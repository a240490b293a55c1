/*
 * Builds two kinds of hostile data folder: databases whose main tables yield rows without end, and
 * one-row databases with random bytes as their WAL side files. Both writers let NoteStore create
 * notes.db, close it, then reopen the file over a plain SQLite connection to insert a row;
 * history.db gets its table from the statement here. A failing step throws and leaves what was
 * written so far in place.
 */
#include "tests/mcp/endless_databases.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "notetaker/store/note_store.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::test {
namespace {

// The inserts below name just four columns: the others have a default, accept NULL or, for id, are
// numbered by SQLite. The text has no closing semicolon, so a statement appended to it must bring
// its own.
constexpr const char* kHistoryTable =
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, "
    "transcription_text TEXT NOT NULL, post_processed_text TEXT, post_process_prompt TEXT, "
    "post_process_requested BOOLEAN NOT NULL DEFAULT 0)";

// The generator comes by reference so that its sequence runs on from file to file; a copy would
// give each file the same opening bytes.
void write_random(const std::filesystem::path& file, std::size_t bytes, std::mt19937& random) {
  std::string out(bytes, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << out;
  // Flushing before the check brings out a buffered write's error, or a file that never opened,
  // while it can still be thrown.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

using utils::sqlite::Connection;

void check(const Status<>& s, const std::string& what) {
  if (!s) throw std::runtime_error(what + ": " + s.error());
}

// Replaces `table` by a view with the same columns whose rows never end: the table keeps one
// row, joined with an endless count; the id column takes the count, so that no lookup by id
// ever finds its row and stops.
void make_endless(Connection& db, const std::string& table, const std::string& one_row) {
  check(db.exec(one_row), one_row);
  // The columns are read before the rename, while the name still belongs to the table.
  auto columns = db.query_rows<std::string>("SELECT name FROM pragma_table_info(?1)", {table},
                                            [](const utils::sqlite::Statement& s) { return s.text(0); });
  if (!columns) throw std::runtime_error(columns.error());
  std::string select;
  for (const auto& c : *columns) {
    if (!select.empty()) select += ", ";
    // Columns id and title, for instance, become `'endless-' || r.n AS id, t.title`: the ids run
    // endless-1, endless-2 and on, while the title repeats the kept row's.
    select += c == "id" ? "'endless-' || r.n AS id" : "t." + c;
  }
  const std::string kept = table + "_kept";
  check(db.exec("ALTER TABLE " + table + " RENAME TO " + kept), "rename " + table);
  check(db.exec("CREATE VIEW " + table + " AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT " +
                select + " FROM r, " + kept + " t"),
        "view " + table);
}

}  // namespace

void write_endless_databases(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "notetaker");
  {
    // The real schema first, so that every statement of the tools prepares.
    auto store = notetaker::store::NoteStore::open(data / "notetaker" / "notes.db");
    if (!store) throw std::runtime_error(store.error());
  }
  auto notes = Connection::open((data / "notetaker" / "notes.db").string(), {});
  if (!notes) throw std::runtime_error(notes.error());
  make_endless(*notes, "meetings",
               "INSERT INTO meetings (id, title, started_at, duration_ms, status, attendees, source) "
               "VALUES ('kept', 'Kept', 0, 0, 'ready', '[]', 'orvak')");
  // The history table's columns as the history manager makes them.
  auto history = Connection::open((data / "history.db").string(), {});
  if (!history) throw std::runtime_error(history.error());
  // There is no IF NOT EXISTS, so a history.db that already has this table makes the call throw.
  check(history->exec(kHistoryTable), "history table");
  make_endless(*history, "transcription_history",
               "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
               "VALUES ('kept.wav', 0, 'Kept', 'kept')");
}

void write_damaged_wal_databases(const std::filesystem::path& data, unsigned seed) {
  std::filesystem::create_directories(data / "notetaker");
  const std::filesystem::path notes_db = data / "notetaker" / "notes.db";
  const std::filesystem::path history_db = data / "history.db";
  {
    auto store = notetaker::store::NoteStore::open(notes_db);
    if (!store) throw std::runtime_error(store.error());
  }
  {
    auto notes = Connection::open(notes_db.string(), {});
    if (!notes) throw std::runtime_error(notes.error());
    // WAL mode is recorded in the database file itself, so connections opened later look for the
    // side files too.
    check(notes->exec("PRAGMA journal_mode=WAL; INSERT INTO meetings (id, title, started_at, duration_ms, status, "
                      "attendees, source) VALUES ('kept', 'Kept', 0, 0, 'ready', '[]', 'orvak')"),
          "notes row");
    auto history = Connection::open(history_db.string(), {});
    if (!history) throw std::runtime_error(history.error());
    check(history->exec(std::string("PRAGMA journal_mode=WAL; ") + kHistoryTable +
                        "; INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                        "VALUES ('kept.wav', 0, 'Kept', 'kept')"),
          "history row");
  }
  // The last connection's close removed the side files; random ones take their place.
  std::mt19937 random(seed);
  // The order is part of what a seed reproduces: notes.db-wal takes the first 65536 draws,
  // notes.db-shm the next 32768, then history.db's pair follows.
  for (const auto& db : {notes_db, history_db}) {
    write_random(db.string() + "-wal", 64 * 1024, random);
    write_random(db.string() + "-shm", 32 * 1024, random);
  }
}

}  // namespace orvak::test
