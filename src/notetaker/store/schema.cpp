// notes.db: the schema, its one migration and the repairs run on every open.
#include <fmt/format.h>

#include "notetaker/store/note_store.h"
#include "notetaker/store/people.h"

namespace orvak::notetaker::store {
namespace {

using utils::sqlite::Connection;

// These statements run on every open, so each one changes nothing when its object already exists.
// WAL mode is set here because SQLite cannot enter it inside a transaction. The columns folder_id
// and source are absent on purpose: a new file also starts at user_version 0 and gets them from
// migrate_to_1.
constexpr const char* kFirstBatch = R"(PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS meetings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  error TEXT,
  notice TEXT,
  calendar_event_id TEXT,
  join_url TEXT,
  attendees TEXT NOT NULL DEFAULT '[]',
  summary TEXT
);
CREATE TABLE IF NOT EXISTS segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  speaker TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS segments_meeting ON segments(meeting_id, start_ms);
)";

// Must run after folder_id has been added to meetings, because the index meetings_folder names
// that column and would fail to be created without it.
constexpr const char* kSecondBatch = R"(CREATE TABLE IF NOT EXISTS folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS note_people (
  meeting_id TEXT NOT NULL,
  person_key TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (meeting_id, person_key)
);
CREATE INDEX IF NOT EXISTS note_people_key ON note_people(person_key);
CREATE INDEX IF NOT EXISTS meetings_started ON meetings(started_at);
CREATE INDEX IF NOT EXISTS meetings_folder ON meetings(folder_id);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
  meeting_id UNINDEXED, title, people, summary, transcript,
  tokenize = 'unicode61 remove_diacritics 2'
);
)";

// The table and the declarations are fixed texts of this file, never outside input.
Status<> add_column_if_missing(Connection& db, const char* column, const char* declaration) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN and reports an error for a column already there, so
  // the table's columns are looked up first. This is what lets open_notes_database ask for
  // summary_error on every open.
  auto exists = db.has_row("SELECT 1 FROM pragma_table_info('meetings') WHERE name = ?1", {std::string(column)});
  if (!exists) return fail(exists.error());
  if (*exists) return done;
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", "meetings", column, declaration));
}

Status<> migrate_to_1(Connection& db) {
  auto tx = utils::sqlite::Transaction::begin(db);
  if (!tx) return fail(tx.error());
  if (auto s = add_column_if_missing(db, "folder_id", "TEXT"); !s) return s;
  if (auto s = add_column_if_missing(db, "source", "TEXT NOT NULL DEFAULT 'orvak'"); !s) return s;
  if (auto s = db.exec(kSecondBatch); !s) return s;
  // SQLite keeps user_version in the database file and under the transaction, so the new columns,
  // tables and version number are committed together. A file that reads 1 therefore has them all.
  if (auto s = db.exec("PRAGMA user_version=1"); !s) return s;
  return tx->commit();
}

// Only rows still holding the column's default 'orvak' are touched, so a second run finds nothing
// left to change. A meeting with id 'wispr-7' and source 'orvak' becomes 'wispr'.
Status<> backfill_sources(Connection& db) {
  if (auto r = db.run("UPDATE meetings SET source = 'wispr' WHERE source = 'orvak' AND id LIKE 'wispr-%'"); !r)
    return fail(r.error());
  // A meeting whose notice is NULL does not satisfy LIKE and keeps its source.
  auto r = db.run(
      "UPDATE meetings SET source = 'file'\n"
      "         WHERE source = 'orvak' AND notice LIKE 'Imported from %' AND id NOT LIKE 'wispr-%'");
  if (!r) return fail(r.error());
  return done;
}

}  // namespace

Result<Connection> open_notes_database(const std::filesystem::path& path) {
  utils::sqlite::OpenOptions options;
  options.uri = true;
  options.no_mutex = true;
  options.busy_timeout_ms = 5000;
  auto db = Connection::open(path.string(), options);
  if (!db) return fail(db.error());
  // Goes before the version check, since both the migration and the column checks alter meetings,
  // which a new file does not have yet.
  if (auto s = db->exec(kFirstBatch); !s) return fail(s.error());
  auto version = db->query_integer("PRAGMA user_version");
  if (!version) return fail(version.error());
  if (*version <= 0)
    if (auto s = migrate_to_1(*db); !s) return fail(s.error());
  // Added after the first release of the schema; an older file gains it on its first open.
  if (auto s = add_column_if_missing(*db, "summary_error", "TEXT"); !s) return fail(s.error());
  // Needs the source column, which comes from migrate_to_1, so it cannot move above the migration.
  if (auto s = backfill_sources(*db); !s) return fail(s.error());
  if (auto s = backfill_note_people(*db); !s) return fail(s.error());
  return std::move(*db);
}

// Compares row counts only: 10 meetings against 9 index rows gives false, while equal counts give
// true whatever text the rows hold.
Result<bool> search_index_complete(Connection& db) {
  // The index's row count is read from its per-row size table: counting the full-text table
  // itself reads every stored transcript, tens of milliseconds on a large store.
  auto same = db.query_integer("SELECT (SELECT COUNT(*) FROM meetings) = (SELECT COUNT(*) FROM notes_fts_docsize)");
  if (!same) return fail(same.error());
  return *same != 0;
}

}  // namespace orvak::notetaker::store
