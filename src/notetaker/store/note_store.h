#pragma once
// The notes store: the one connection to notes.db behind the store lock, and the
// `search_ready` flag beside it (true once `notes_fts` holds a row for every meeting).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/store/records.h"
#include "utils/result.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::notetaker::store {

// Opens notes.db read-write (created when missing) and brings it to the current schema: WAL,
// the tables, the migration from version 0 in one transaction, the back-fills of sources and
// people. Fails with the database's message; the connection is closed then.
Result<utils::sqlite::Connection> open_notes_database(const std::filesystem::path& path);
// Whether `notes_fts` holds as many rows as `meetings`.
Result<bool> search_index_complete(utils::sqlite::Connection& db);

// Rebuilds the note's `notes_fts` row whole from its title, people, summary and transcript;
// the caller holds the store lock (and its transaction, if any).
Status<> refresh_search_row(utils::sqlite::Connection& db, const std::string& meeting_id);

inline constexpr const char* kMeetingGone = "This note no longer exists.";

// A note made elsewhere, as the importers store it (status "ready").
struct ImportedRow {
  std::string id;
  NoteSource source = NoteSource::file;
  std::string title;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::string notice;
  std::optional<std::string> summary;
};

class NoteStore {
public:
  NoteStore(utils::sqlite::Connection connection, bool search_ready);
  // open_notes_database, then the search-index check.
  static Result<std::unique_ptr<NoteStore>> open(const std::filesystem::path& path);

  // Newest first, at most 500; the trimmed search (when not blank) must occur in the title,
  // the summary or one segment.
  Result<std::vector<MeetingSummary>> list_meetings(const std::optional<std::string>& search);
  Result<std::optional<MeetingDetail>> get_meeting(const std::string& id);
  Status<> set_status(const std::string& id, MeetingStatus status, const std::optional<std::string>& error);
  // The whole transcript and its index row, in one transaction; `kMeetingGone` when no
  // meeting has that id (a note deleted meanwhile).
  Status<> replace_segments(const std::string& id, const std::vector<TranscriptSegment>& segments);
  // The row and its transcript in one transaction: a failure leaves neither.
  Status<> insert_imported(const ImportedRow& row, const std::vector<TranscriptSegment>& segments);
  Result<bool> meeting_exists(const std::string& id);
  Result<std::vector<Person>> people();
  // On a store opened from its file, each query runs on a reader connection of its own within
  // kSearchTimeLimit, without the store lock: the rest of the store answers meanwhile.
  Result<NotePage> query_notes(const NoteQuery& query);
  Result<FolderList> folders();

  // The folder commands' store work; errors are the texts the user sees.
  Result<Folder> create_folder(const std::string& name, std::int64_t now_ms);
  Status<> rename_folder(const std::string& id, const std::string& name);
  Status<> delete_folder(const std::string& id);
  Status<> move_note(const std::string& id, const std::optional<std::string>& folder_id);

  // Fills the missing `notes_fts` rows (the body of "orvak-notetaker-index"): one lock for
  // finding them, then one lock per meeting. Sets `search_ready` and logs the outcome.
  void backfill_search_index();

  bool search_ready() const { return search_ready_.load(); }

  // Runs `fn` on the connection under the store lock.
  template <class F>
  auto with_connection(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(connection_);
  }

  // How long one notes-list query may run on a store opened from its file (as the MCP server's
  // calls may).
  static constexpr std::chrono::milliseconds kSearchTimeLimit{4000};

private:
  // The reader connections of the notes list: one taken for each query (opened when none is
  // free), at most kKeptReaders kept for the next ones.
  static constexpr std::size_t kKeptReaders = 4;
  Result<utils::sqlite::Connection> take_reader();
  void give_back_reader(utils::sqlite::Connection reader);

  std::mutex mutex_;
  utils::sqlite::Connection connection_;
  std::atomic<bool> search_ready_;
  // The database's file when opened from it; empty for a store made on a connection, whose
  // queries then run on that connection under the store lock.
  std::filesystem::path path_;
  std::mutex readers_mutex_;
  std::vector<utils::sqlite::Connection> readers_;
};

}  // namespace orvak::notetaker::store
