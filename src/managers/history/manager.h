#pragma once
// The dictation history: every finished dictation as a row of history.db with its recording in
// the recordings folder, the retention rules, paging and marking, the per-day statistics and
// the replacement of an entry's texts after a new transcription. The manager keeps no open
// connection, cache or lock: every operation opens its own connection and closes it again, so
// the callers' threads (and the MCP server process) share the file through SQLite's locks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/dictation/dictation.h"
#include "managers/dictation_stats/dictation_stats.h"
#include "managers/history/entry.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::utils::sqlite {
class Connection;
}

namespace orvak::managers::history {

// The old bookkeeping table of applied migrations (one row per migration, with `version` and
// `success`); a database that has it and user_version 0 takes its highest successful version.
inline constexpr const char* kLegacyMigrationsTable = "orvak_schema_migrations";
inline constexpr int kSchemaVersion = 5;

// One row to delete: its id and its recording's file name.
struct DeletionTarget {
  std::int64_t id = 0;
  std::string file_name;
};

class HistoryManager final : public actions::dictation::DictationHistory {
public:
  // `data_dir` is the application data folder: the recordings folder and history.db go
  // directly inside it. Creates the folder when missing and brings the database to the
  // current schema.
  static Result<std::shared_ptr<HistoryManager>> create(shell::AppHandle& app, std::filesystem::path data_dir);

  std::filesystem::path recordings_dir() const override { return recordings_dir_; }
  const std::filesystem::path& database_path() const { return database_path_; }

  // Stores one dictation, counts it, applies the retention rule and announces it ("added").
  Result<HistoryEntry> save_entry(const std::string& file_name, const std::string& transcription_text,
                                  bool post_process_requested, const std::optional<std::string>& post_processed_text,
                                  const std::optional<std::string>& post_process_prompt);
  Status<> save_transcription(const std::string& file_name, const std::string& transcription_text,
                              bool post_process_requested, const std::optional<std::string>& post_processed_text,
                              const std::optional<std::string>& post_process_prompt) override;

  Status<> cleanup_old_entries();
  // The number of recordings removed (rows without a file, or whose file stayed, are not counted).
  // A recording that cannot be moved aside keeps its row (logged; a later cleanup tries again),
  // and the others are still deleted. An error is the database's.
  Result<std::uint64_t> delete_history_row(const std::vector<DeletionTarget>& targets);

  Result<std::optional<HistoryEntry>> get_latest_entry();
  Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor, std::optional<std::uint64_t> limit);
  Result<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id);
  Status<> toggle_saved_status(std::int64_t id);
  Status<> delete_entry(std::int64_t id);
  // The full path of a recording by its plain file name, or "Invalid file path".
  Result<std::string> get_audio_file_path(const std::string& file_name) const;

  Result<HistoryEntry> update_transcription(std::int64_t id, const std::string& transcription_text,
                                            const std::optional<std::string>& post_processed_text,
                                            const std::optional<std::string>& post_process_prompt);

  Result<dictation_stats::DictationStats> get_dictation_stats();

  // Opens a connection as every history operation does (read-write, create, busy timeout).
  Result<utils::sqlite::Connection> connect() const;
  // Counts one dictation in its local day's row; never fails its caller.
  void record_dictation_stats(utils::sqlite::Connection& db, std::int64_t timestamp, const std::string& text,
                              const std::string& file_name) const;
  Status<> backfill_dictation_stats(utils::sqlite::Connection& db) const;

  HistoryManager(shell::AppHandle& app, std::filesystem::path recordings_dir, std::filesystem::path database_path);

private:
  Status<> init_database();
  // A dictation's recording is written before its row: a process ended in between leaves a
  // recording that nothing lists. Each such recording comes back as an entry without text (to
  // be transcribed again); one that does not read as a recording is removed. Deletions cut short
  // are finished first, and the temporary files of recordings cut short are removed.
  void recover_unlisted_recordings();
  // Completes the deletions a start finds marked: the row, when it is still there, then the
  // recording.
  void finish_marked_deletions(utils::sqlite::Connection& db);
  struct Deletion {
    bool removed_recording = false;
    // Set when the recording could not be moved aside: the row was left as it was.
    std::optional<std::string> refused;
  };
  // Deletes one row with its recording: the recording is renamed aside, the row deleted, then
  // the recording removed (a start removes what is left). An error is the database's.
  Result<Deletion> delete_with_recording(utils::sqlite::Connection& db, std::int64_t id, const std::string& file_name);
  // The recording of a stored file name, or none (with a warning) when the name is not one
  // plain file name inside the recordings folder.
  std::optional<std::filesystem::path> stored_recording(const std::string& file_name) const;
  void announce(const std::string& payload) const;

  shell::AppHandle& app_;
  std::filesystem::path recordings_dir_;
  std::filesystem::path database_path_;
};

// The title of a dictation saved at `unix_seconds`, in local time: "%B %e, %Y - %l:%M%p" with
// English month names; "Recording {}" when the time is not a date.
std::string history_title(std::int64_t unix_seconds);

// The plain-name rule for recordings: one path component, not "." or "..", no slash or backslash.
bool is_plain_file_name(const std::string& name);

std::string to_json(const dictation_stats::DictationStats& stats);

}  // namespace orvak::managers::history
