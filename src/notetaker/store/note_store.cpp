/*
 * Keeps meetings, transcripts, folders and the search index behind one SQLite connection. Once the
 * store is built, its methods here take the mutex before they use the connection; the free helpers
 * take no lock and rely on their caller, since locking the same std::mutex twice on one thread is
 * undefined. Writes that touch several tables run in a transaction and count only from the commit
 * at their end. Errors travel up as Result or Status, except in the back-fill, which logs them and
 * sets search_ready_ only after a complete pass.
 */
#include "notetaker/store/note_store.h"

#include <fmt/format.h>

#include "log/log.h"
#include "notetaker/store/rows.h"
#include "notetaker/store/search_text.h"
#include "notetaker/store/substring.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::store {
namespace {

using utils::sqlite::Connection;
using utils::sqlite::Statement;
using utils::sqlite::Value;

constexpr const char* kTarget = "tilvo_app_lib::notetaker";

Result<MeetingSummary> summary_row(const Statement& s) {
  MeetingSummary m;
  if (auto read = read_list_entry(s, m); !read) return fail(read.error());
  return m;
}

// Columns are read by position, so the indexes must match the SELECT in get_meeting: 5 is error, 6
// notice, 7 join_url, 8 attendees, 9 summary, 10 folder_id and 11 source. A column added in the
// middle of that SELECT shifts the ones after it. These fields are filled only after all of them
// have been read.
Result<MeetingDetail> detail_row(const Statement& s) {
  MeetingDetail m;
  if (auto head = read_head(s, m); !head) return fail(head.error());
  auto error = s.optional_text(5);
  if (!error) return fail(error.error());
  auto notice = s.optional_text(6);
  if (!notice) return fail(notice.error());
  auto join_url = s.optional_text(7);
  if (!join_url) return fail(join_url.error());
  auto attendees = s.text(8);
  if (!attendees) return fail(attendees.error());
  auto summary = s.optional_text(9);
  if (!summary) return fail(summary.error());
  auto folder = s.optional_text(10);
  if (!folder) return fail(folder.error());
  auto source = s.text(11);
  if (!source) return fail(source.error());
  m.error = std::move(*error);
  m.notice = std::move(*notice);
  m.join_url = std::move(*join_url);
  m.attendees = attendees_or_empty(*attendees);
  m.summary = std::move(*summary);
  m.folder_id = std::move(*folder);
  m.source = source_from_stored(*source);
  return m;
}

// Collects column 0 of each row. An error on the way discards the ids gathered so far, so a caller
// never works with part of a list.
Result<std::vector<std::string>> ids_of(Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return ids;
    auto id = stmt->text(0);
    if (!id) return fail(id.error());
    ids.push_back(std::move(*id));
  }
}

constexpr const char* kFolderMissing = "That folder no longer exists.";
constexpr const char* kFolderNeedsName = "A folder needs a name.";

}  // namespace

namespace {

// The common tail of both INSERT statements in rebuild_search_row; it continues a column list that
// ends in a comma. group_concat over no rows gives NULL, as does a missing summary, and COALESCE
// turns both into an empty text. The inner SELECT is ordered so that the segments are joined in
// time order, with id deciding between equal start times.
constexpr const char* kIndexRow =
    "                COALESCE((SELECT group_concat(name, ' ') FROM note_people WHERE meeting_id = m.id), ''),\n"
    "                COALESCE(m.summary, ''),\n"
    "                COALESCE((SELECT group_concat(text, ' ') FROM\n"
    "                    (SELECT text FROM segments WHERE meeting_id = m.id ORDER BY start_ms, id)), '')\n"
    "         FROM meetings m WHERE m.id = ?1";

// `meeting_id` is not indexed in notes_fts, so "DELETE ... WHERE meeting_id = ?" reads every
// note's whole text (tens of milliseconds with ten thousand notes, under the store lock). The
// row is therefore written with the rowid of the meeting's `meetings` row and deleted through
// it; the scan by meeting id stays for rows that carry another rowid (written before, or when
// that rowid was taken), so a note never keeps two index rows.
enum class Known { maybe_elsewhere, only_own_rowid };

// Removes the old index row, then inserts a new one. For a meeting with rowid 7 whose index row is
// also 7, the first DELETE removes one row, no scan is needed and the new row is 7 again. If index
// row 7 belongs to another meeting, that DELETE removes nothing, rowid_taken becomes true, the
// scan by meeting id runs, and the new row gets a rowid that SQLite picks.
Status<> rebuild_search_row(Connection& db, const std::string& meeting_id, Known known) {
  auto own = db.prepare("SELECT rowid FROM meetings WHERE id = ?1");
  if (!own) return fail(own.error());
  if (auto b = own->bind_all({meeting_id}); !b) return fail(b.error());
  auto found = own->step();
  if (!found) return fail(found.error());
  std::optional<std::int64_t> rowid;
  if (*found) {
    auto r = own->integer(0);
    if (!r) return fail(r.error());
    rowid = *r;
  }
  if (!rowid) {  // no meeting, no index row
    if (auto r = db.run("DELETE FROM notes_fts WHERE meeting_id = ?1", {meeting_id}); !r) return fail(r.error());
    return done;
  }
  // The test of meeting_id protects another note's index row that happens to sit under this rowid.
  auto removed = db.run("DELETE FROM notes_fts WHERE rowid = ?2 AND meeting_id = ?1", {meeting_id, *rowid});
  if (!removed) return fail(removed.error());
  bool rowid_taken = false;
  if (*removed == 0) {
    // The DELETE matched nothing, so a row found here belongs to another meeting and must stay.
    auto taken = db.has_row("SELECT 1 FROM notes_fts WHERE rowid = ?1", {*rowid});
    if (!taken) return fail(taken.error());
    rowid_taken = *taken;
    // Under a taken rowid the row was written elsewhere: look for it by meeting id.
    if (known == Known::maybe_elsewhere || rowid_taken)
      if (auto r = db.run("DELETE FROM notes_fts WHERE meeting_id = ?1", {meeting_id}); !r) return fail(r.error());
  }
  // Writing m.rowid explicitly is what lets the next rebuild find this row without a scan. When
  // the rowid is taken the column is left out, because inserting under it would collide with the
  // other note's row.
  const std::string insert = rowid_taken
      ? std::string("INSERT INTO notes_fts (meeting_id, title, people, summary, transcript)\n"
                    "         SELECT m.id, m.title,\n") + kIndexRow
      : std::string("INSERT INTO notes_fts (rowid, meeting_id, title, people, summary, transcript)\n"
                    "         SELECT m.rowid, m.id, m.title,\n") + kIndexRow;
  if (auto r = db.run(insert, {meeting_id}); !r) return fail(r.error());
  return done;
}

}  // namespace

Status<> refresh_search_row(Connection& db, const std::string& meeting_id) {
  // An index row may lie under another rowid here, so the scan by meeting id must remain possible.
  return rebuild_search_row(db, meeting_id, Known::maybe_elsewhere);
}

NoteStore::NoteStore(Connection connection, bool search_ready)
    : connection_(std::move(connection)), search_ready_(search_ready) {
  // Without it a text search fails with SQLite's own "no such function" text.
  if (auto added = add_substring_function(connection_); !added)
    log::warn(kTarget, "Notetaker: the substring search is unavailable: {}", added.error());
}

Result<std::unique_ptr<NoteStore>> NoteStore::open(const std::filesystem::path& path) {
  auto db = open_notes_database(path);
  if (!db) return fail(db.error());
  // The check borrows the connection before it is moved into the store; after the move, *db must
  // not be used.
  auto ready = search_index_complete(*db);
  if (!ready) return fail(ready.error());
  auto store = std::make_unique<NoteStore>(std::move(*db), *ready);
  store->path_ = path;
  return store;
}

Result<std::vector<MeetingSummary>> NoteStore::list_meetings(const std::optional<std::string>& search) {
  std::lock_guard lock(mutex_);
  // A search of white space alone lists the notes as if there were no search. The view points into
  // *search, which outlives this call.
  std::string_view trimmed = search ? utils::trim_unicode_whitespace(*search) : std::string_view();
  // Only whether a summary exists is selected, not its text, which keeps the list's rows small.
  constexpr const char* kColumns =
      "SELECT m.id, m.title, m.started_at, m.duration_ms, m.status, m.summary IS NOT NULL, m.attendees\n";
  std::string sql = kColumns;
  std::vector<Value> values;
  if (trimmed.empty()) {
    sql += "             FROM meetings m ORDER BY m.started_at DESC LIMIT 500";
  } else {
    // ?1 appears three times but is one parameter, so a single value is bound. EXISTS keeps a note
    // to one row however many of its segments match; a join would repeat it for each.
    sql +=
        "             FROM meetings m\n"
        "             WHERE orvak_contains(m.title, ?1) OR orvak_contains(m.summary, ?1)\n"
        "                OR EXISTS (SELECT 1 FROM segments s WHERE s.meeting_id = m.id AND orvak_contains(s.text, ?1))\n"
        "             ORDER BY m.started_at DESC LIMIT 500";
    // The whole text as one substring, as LIKE '%text%' matches it but in linear time and at
    // any length (see substring.h). Made in place: a temporary moved into the vector had GCC 12
    // at -O3 warn that an alternative of the moved variant may be uninitialised.
    values.emplace_back(std::in_place_type<std::string>, std::string(trimmed));
  }
  auto stmt = connection_.prepare(sql);
  if (!stmt) return fail(stmt.error());
  // Without a search the SQL has no parameter and the vector is empty, so the same call serves
  // both cases.
  if (auto b = stmt->bind_all(values); !b) return fail(b.error());
  std::vector<MeetingSummary> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // step gives false when the rows run out, which is the only way out of the loop with a result.
    if (!*row) return out;
    auto m = summary_row(*stmt);
    if (!m) return fail(m.error());
    out.push_back(std::move(*m));
  }
}

// An empty optional means that no meeting has this id, while an error means the database could not
// answer. Both queries run under one lock, so no other method of this store can replace the
// transcript between reading the meeting and reading its segments.
Result<std::optional<MeetingDetail>> NoteStore::get_meeting(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(
      "SELECT id, title, started_at, duration_ms, status, error, notice, join_url, attendees, summary,\n"
      "                        folder_id, source\n"
      "                 FROM meetings WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all({id}); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<MeetingDetail>();
  auto meeting = detail_row(*stmt);
  if (!meeting) return fail(meeting.error());

  // Segments that start in the same millisecond are ordered by id, which keeps their order the
  // same on each read.
  auto segs = connection_.prepare("SELECT speaker, start_ms, end_ms, text FROM segments WHERE meeting_id = ?1 ORDER BY start_ms, id");
  if (!segs) return fail(segs.error());
  if (auto b = segs->bind_all({id}); !b) return fail(b.error());
  for (;;) {
    auto next = segs->step();
    if (!next) return fail(next.error());
    if (!*next) break;
    auto speaker = segs->text(0);
    if (!speaker) return fail(speaker.error());
    auto start = segs->integer(1);
    if (!start) return fail(start.error());
    auto end = segs->integer(2);
    if (!end) return fail(end.error());
    auto words = segs->text(3);
    if (!words) return fail(words.error());
    meeting->segments.push_back({std::move(*speaker), *start, *end, std::move(*words)});
  }
  return std::optional<MeetingDetail>(std::move(*meeting));
}

Status<> NoteStore::set_status(const std::string& id, MeetingStatus status, const std::optional<std::string>& error) {
  std::lock_guard lock(mutex_);
  // The column is written in any case: without an error it becomes NULL, which clears the message
  // of an earlier failure.
  Value err = error ? Value(*error) : Value(nullptr);
  auto r = connection_.run("UPDATE meetings SET status = ?2, error = ?3 WHERE id = ?1",
                           {id, std::string(status_text(status)), err});
  if (!r) return fail(r.error());
  return done;
}

namespace {

// The transcript and its index row; the caller holds the lock and a transaction.
Status<> write_segments(Connection& db, const std::string& id, const std::vector<TranscriptSegment>& segments) {
  // The old segments go first, so the new list replaces the transcript and is not added to it. An
  // empty list leaves the meeting without segments.
  if (auto r = db.run("DELETE FROM segments WHERE meeting_id = ?1", {id}); !r) return fail(r.error());
  auto insert = db.prepare("INSERT INTO segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  for (const auto& s : segments) {
    if (auto b = insert->bind_all({id, s.speaker, s.start_ms, s.end_ms, s.text}); !b) return fail(b.error());
    if (auto r = insert->run_to_end(); !r) return fail(r.error());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // segment could not be bound without this.
    if (auto r = insert->reset(); !r) return fail(r.error());
  }
  // This comes last because the index row takes its transcript from the segments table, not from
  // the vector.
  return refresh_search_row(db, id);
}

}  // namespace

Status<> NoteStore::replace_segments(const std::string& id, const std::vector<TranscriptSegment>& segments) {
  std::lock_guard lock(mutex_);
  // The transaction is declared after the lock and so destroyed before it: the connection is still
  // guarded while the transaction ends.
  auto tx = utils::sqlite::Transaction::begin(connection_);
  if (!tx) return fail(tx.error());
  // A transcript that arrives after its note was deleted is not kept: its rows would belong to
  // no note and stay for good.
  auto exists = connection_.has_row("SELECT 1 FROM meetings WHERE id = ?1", {id});
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(std::string(kMeetingGone));
  if (auto s = write_segments(connection_, id, segments); !s) return s;
  // Until this commit the old transcript and its index row stand; the early returns above leave
  // them as they were.
  return tx->commit();
}

Status<> NoteStore::insert_imported(const ImportedRow& row, const std::vector<TranscriptSegment>& segments) {
  std::lock_guard lock(mutex_);
  // The row and its transcript go in together: a transcript that cannot be written leaves no
  // row behind, so a retry neither duplicates the note nor finds it "already imported".
  auto tx = utils::sqlite::Transaction::begin(connection_);
  if (!tx) return fail(tx.error());
  Value summary = row.summary ? Value(*row.summary) : Value(nullptr);
  // The status is fixed to 'ready' in the SQL. Columns not named here, such as folder_id and
  // error, take their defaults from the schema.
  auto inserted = connection_.run(
      "INSERT INTO meetings (id, title, started_at, duration_ms, status, notice, summary, source)\n"
      "             VALUES (?1, ?2, ?3, ?4, 'ready', ?5, ?6, ?7)",
      {row.id, row.title, row.started_at, row.duration_ms, row.notice, summary, std::string(source_text(row.source))});
  if (!inserted) return fail(inserted.error());
  // This must follow the INSERT: rebuild_search_row looks up the rowid in meetings and writes no
  // index row when the meeting is not there.
  if (auto s = write_segments(connection_, row.id, segments); !s) return s;
  return tx->commit();
}

// The lock is released on return, so the answer can be out of date when the caller uses it. A
// write that depends on the meeting needs its own check under the lock, as replace_segments has.
Result<bool> NoteStore::meeting_exists(const std::string& id) {
  std::lock_guard lock(mutex_);
  return connection_.has_row("SELECT 1 FROM meetings WHERE id = ?1", {id});
}

Result<std::vector<Person>> NoteStore::people() {
  std::lock_guard lock(mutex_);
  // Grouping by key joins the spellings of one person: "Ann Lee" and "ann lee" share the key "ann
  // lee". MAX(name) settles on one spelling, so the name shown does not depend on the order of the
  // rows. People with the most rows come first, then by name regardless of ASCII case.
  auto stmt = connection_.prepare(
      "SELECT person_key, MAX(name), COUNT(*) FROM note_people\n"
      "             GROUP BY person_key ORDER BY COUNT(*) DESC, MAX(name) COLLATE NOCASE");
  if (!stmt) return fail(stmt.error());
  std::vector<Person> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto key = stmt->text(0);
    if (!key) return fail(key.error());
    auto name = stmt->text(1);
    if (!name) return fail(name.error());
    auto count = stmt->u32(2);
    if (!count) return fail(count.error());
    out.push_back({std::move(*key), std::move(*name), *count});
  }
}

Result<FolderList> NoteStore::folders() {
  std::lock_guard lock(mutex_);
  FolderList list;
  {
    auto stmt = connection_.prepare("SELECT COUNT(*) FROM meetings");
    if (!stmt) return fail(stmt.error());
    // COUNT(*) gives one row even for an empty table, so only an error needs handling here. The
    // total includes notes in no folder and can exceed the sum of the folder counts.
    auto row = stmt->step();
    if (!row) return fail(row.error());
    auto total = stmt->u32(0);
    if (!total) return fail(total.error());
    list.total = *total;
  }
  // The count is a subquery so that a folder without notes is listed with 0; an inner join would
  // drop it.
  auto stmt = connection_.prepare(
      "SELECT f.id, f.name, (SELECT COUNT(*) FROM meetings m WHERE m.folder_id = f.id)\n"
      "             FROM folders f ORDER BY f.position, f.created_at");
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return list;
    auto id = stmt->text(0);
    if (!id) return fail(id.error());
    auto name = stmt->text(1);
    if (!name) return fail(name.error());
    auto count = stmt->u32(2);
    if (!count) return fail(count.error());
    list.folders.push_back({std::move(*id), std::move(*name), *count});
  }
}

Result<Folder> NoteStore::create_folder(const std::string& name, std::int64_t now_ms) {
  std::string trimmed(utils::trim_unicode_whitespace(name));
  if (trimmed.empty()) return fail(kFolderNeedsName);
  std::lock_guard lock(mutex_);
  // With no folders MAX is NULL, so the position is -1 + 1 = 0. With positions 0, 1 and 4 the next
  // is 5: gaps are not filled, and a new folder sorts last.
  auto position = connection_.query_integer("SELECT COALESCE(MAX(position), -1) + 1 FROM folders");
  if (!position) return fail(position.error());
  // The id comes from the clock, so two folders made in the same millisecond would share it. If
  // f1000 is taken the loop tries f1000x, then f1000xx. Check and INSERT run under the same lock,
  // so no other call on this store can take the id in between.
  std::string id = fmt::format("f{}", now_ms);
  for (;;) {
    auto taken = connection_.has_row("SELECT 1 FROM folders WHERE id = ?1", {id});
    if (!taken) return fail(taken.error());
    if (!*taken) break;
    id += 'x';
  }
  auto r = connection_.run("INSERT INTO folders (id, name, created_at, position) VALUES (?1, ?2, ?3, ?4)",
                           {id, trimmed, now_ms, *position});
  if (!r) return fail(r.error());
  return Folder{id, trimmed, 0};
}

Status<> NoteStore::rename_folder(const std::string& id, const std::string& name) {
  std::string trimmed(utils::trim_unicode_whitespace(name));
  if (trimmed.empty()) return fail(kFolderNeedsName);
  std::lock_guard lock(mutex_);
  auto changed = connection_.run("UPDATE folders SET name = ?2 WHERE id = ?1", {id, trimmed});
  if (!changed) return fail(changed.error());
  // SQLite counts a matched row as changed even when the new name equals the old one, so 0 means
  // that the folder does not exist.
  if (*changed == 0) return fail(kFolderMissing);
  return done;
}

Status<> NoteStore::delete_folder(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto tx = utils::sqlite::Transaction::begin(connection_);
  if (!tx) return fail(tx.error());
  // Deleting a folder keeps its notes and only takes them out of it. This runs before the DELETE
  // and in the same transaction, so no note is left pointing at a folder that is gone.
  if (auto r = connection_.run("UPDATE meetings SET folder_id = NULL WHERE folder_id = ?1", {id}); !r)
    return fail(r.error());
  if (auto r = connection_.run("DELETE FROM folders WHERE id = ?1", {id}); !r) return fail(r.error());
  return tx->commit();
}

Status<> NoteStore::move_note(const std::string& id, const std::optional<std::string>& folder_id) {
  std::lock_guard lock(mutex_);
  if (folder_id) {
    // The lock is held from this check to the UPDATE, so delete_folder cannot remove the folder in
    // between. Without a folder_id there is nothing to check, and the note is taken out of its
    // folder.
    auto exists = connection_.has_row("SELECT 1 FROM folders WHERE id = ?1", {*folder_id});
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(kFolderMissing);
  }
  Value folder = folder_id ? Value(*folder_id) : Value(nullptr);
  if (auto r = connection_.run("UPDATE meetings SET folder_id = ?2 WHERE id = ?1", {id, folder}); !r)
    return fail(r.error());
  return done;
}

void NoteStore::backfill_search_index() {
  // The lambda limits the lock to finding the work. It is free again before the loop, so other
  // calls can run between two notes.
  Result<std::vector<std::string>> missing = [&]() -> Result<std::vector<std::string>> {
    std::lock_guard lock(mutex_);
    // search_index_complete compares row counts, so rows of deleted meetings must go for the
    // counts to agree.
    if (auto r = connection_.run("DELETE FROM notes_fts WHERE meeting_id NOT IN (SELECT id FROM meetings)"); !r)
      return fail(r.error());
    return ids_of(connection_, "SELECT id FROM meetings WHERE id NOT IN (SELECT meeting_id FROM notes_fts)");
  }();
  if (!missing) {
    log::warn(kTarget, "Notetaker: search index back-fill failed: {}", missing.error());
    return;
  }
  // A meeting deleted since the ids were collected does no harm: rebuild_search_row finds no rowid
  // for it and writes no row.
  for (const auto& id : *missing) {
    Status<> refreshed = [&] {
      std::lock_guard lock(mutex_);
      // Step 1 found no row for it, and rows written since carry the meeting's rowid.
      return rebuild_search_row(connection_, id, Known::only_own_rowid);
    }();
    if (!refreshed) {
      log::warn(kTarget, "Notetaker: search index back-fill failed: {}", refreshed.error());
      // Rows indexed so far stay, so a later run has only the remaining meetings to do. The flag
      // keeps its earlier value.
      return;
    }
  }
  // Set only after the whole list has gone through. Notes imported or transcribed meanwhile bring
  // their own index row through write_segments.
  search_ready_.store(true);
  log::info(kTarget, "Notetaker: indexed {} notes for search", missing->size());
}

}  // namespace orvak::notetaker::store
