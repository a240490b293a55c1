/*
 * Stores dictations in an SQLite table next to a folder of WAV files and keeps the two in step.
 * create prepares the folder, migrates the database and then repairs what an earlier run left half
 * done, before the manager is handed out. Each operation opens its own connection; saving an entry
 * also adds to the per-day counts, applies the retention rule and announces the change. Deletions
 * go through one routine that renames the file, deletes the row and then removes the file. The
 * per-day counts live in their own table, so totals outlast deleted entries.
 */
#include "managers/history/manager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "audio_toolkit/audio/wav.h"
#include "commands/typed_events.h"
#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "utils/safe_path.h"
#include "utils/sqlite/sqlite.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::managers::history {
namespace {

namespace sql = utils::sqlite;
using dictation_stats::DictationStats;

constexpr const char* kTarget = "tilvo_app_lib::managers::history";

// A migration's place in the sequence is the schema version it leads to. Databases already past a
// step do not run it again, so a schema change belongs in a new step at the end and not in an edit
// of an old one.
constexpr const char* kMigration1 =
    "CREATE TABLE IF NOT EXISTS transcription_history (\n"
    "id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "file_name TEXT NOT NULL,\n"
    "timestamp INTEGER NOT NULL,\n"
    "saved BOOLEAN NOT NULL DEFAULT 0,\n"
    "title TEXT NOT NULL,\n"
    "transcription_text TEXT NOT NULL\n"
    ");";
constexpr const char* kMigration2 = "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;";
constexpr const char* kMigration3 = "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;";
constexpr const char* kMigration4 =
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;";
// One row per local day, keyed by the "YYYY-MM-DD" text of local_day. timed_words holds the part
// of words whose recording had a known length, so that the pace divides matching numbers.
constexpr const char* kMigration5 =
    "CREATE TABLE IF NOT EXISTS dictation_days (\n"
    "day TEXT PRIMARY KEY,\n"
    "dictations INTEGER NOT NULL DEFAULT 0,\n"
    "words INTEGER NOT NULL DEFAULT 0,\n"
    "timed_words INTEGER NOT NULL DEFAULT 0,\n"
    "duration_ms INTEGER NOT NULL DEFAULT 0\n"
    ");";

// The common start of the entry queries. Callers append their WHERE and ORDER BY directly, so what
// they add has to begin with a space or a line break. The column names must match those
// history_entry_from_row asks for.
constexpr const char* kColumns =
    "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, post_process_prompt, "
    "post_process_requested\n"
    "FROM transcription_history";

// The most entries one page returns, whatever limit the caller asks for.
constexpr std::uint64_t kPageCap = 100;

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// An absent text is passed as nullptr rather than as an empty string, so that reading the row back
// gives an absent text again.
sql::Value optional_value(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

// Columns are looked up by name, and the first one that cannot be read fails the whole row, so no
// half-filled entry is returned.
Result<HistoryEntry> history_entry_from_row(const sql::Statement& row) {
  HistoryEntry e;
  auto id = row.integer("id");
  if (!id) return fail(id.error());
  e.id = *id;
  auto file_name = row.text("file_name");
  if (!file_name) return fail(file_name.error());
  e.file_name = std::move(*file_name);
  auto timestamp = row.integer("timestamp");
  if (!timestamp) return fail(timestamp.error());
  e.timestamp = *timestamp;
  auto saved = row.boolean("saved");
  if (!saved) return fail(saved.error());
  e.saved = *saved;
  auto title = row.text("title");
  if (!title) return fail(title.error());
  e.title = std::move(*title);
  auto text = row.text("transcription_text");
  if (!text) return fail(text.error());
  e.transcription_text = std::move(*text);
  auto post = row.optional_text("post_processed_text");
  if (!post) return fail(post.error());
  e.post_processed_text = std::move(*post);
  auto prompt = row.optional_text("post_process_prompt");
  if (!prompt) return fail(prompt.error());
  e.post_process_prompt = std::move(*prompt);
  auto requested = row.boolean("post_process_requested");
  if (!requested) return fail(requested.error());
  e.post_process_requested = *requested;
  return e;
}

// Runs a query of the nine entry columns and maps every row.
Result<std::vector<HistoryEntry>> query_entries(sql::Connection& db, const std::string& text,
                                                const std::vector<sql::Value>& values) {
  return db.query_rows<HistoryEntry>(text, values, history_entry_from_row);
}

// No match is a success holding an empty optional, which callers can tell from a database error.
// If several rows match, the first one is taken.
Result<std::optional<HistoryEntry>> query_one(sql::Connection& db, const std::string& text,
                                              const std::vector<sql::Value>& values) {
  auto rows = query_entries(db, text, values);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(std::move(rows->front()));
}

// Columns are read by position here: the query has to select the id first and the file name
// second.
Result<std::vector<DeletionTarget>> query_targets(sql::Connection& db, const char* text,
                                                  const std::vector<sql::Value>& values) {
  return db.query_rows<DeletionTarget>(text, values, [](const sql::Statement& row) -> Result<DeletionTarget> {
    auto id = row.integer(0);
    if (!id) return fail(id.error());
    auto name = row.text(1);
    if (!name) return fail(name.error());
    return DeletionTarget{*id, std::move(*name)};
  });
}

// Periods in seconds: 3, 14 and 90 days of 86,400. Other settings have no age limit and give none,
// on which cleanup_old_entries deletes nothing.
std::optional<std::int64_t> max_age_seconds(settings::RecordingRetentionPeriod period) {
  using P = settings::RecordingRetentionPeriod;
  switch (period) {
    case P::days3: return 259'200;
    case P::weeks2: return 1'209'600;
    case P::months3: return 7'776'000;
    default: return std::nullopt;
  }
}

}  // namespace

// A backslash is an ordinary character in a Linux file name, so it is refused separately, on top
// of the path component check.
bool is_plain_file_name(const std::string& name) {
  return utils::is_safe_path_component(name) && name.find('\\') == std::string::npos;
}

std::string history_title(std::int64_t unix_seconds) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // A time that has no local date still gets a title, made from the bare number, so saving does
  // not fail over it.
  if (static_cast<std::int64_t>(t) != unix_seconds || !localtime_r(&t, &tm))
    return fmt::format("Recording {}", unix_seconds);
  // Hours 0 and 12 both show as 12, and 13 shows as 1. Day and hour are padded with a space: 9:07
  // in the morning of March 5, 2024 gives "March  5, 2024 -  9:07AM".
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{} {:>2}, {} - {:>2}:{:02}{}", kMonths[tm.tm_mon], tm.tm_mday, std::int64_t{tm.tm_year} + 1900,
                     hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

HistoryManager::HistoryManager(shell::AppHandle& app, std::filesystem::path recordings_dir,
                               std::filesystem::path database_path)
    : app_(app), recordings_dir_(std::move(recordings_dir)), database_path_(std::move(database_path)) {}

Result<std::shared_ptr<HistoryManager>> HistoryManager::create(shell::AppHandle& app, std::filesystem::path data_dir) {
  auto recordings = data_dir / "recordings";
  auto database = data_dir / "history.db";
  std::error_code ec;
  if (!std::filesystem::exists(recordings, ec)) {
    // create_directories also returns false when the folder is already there, for instance because
    // it appeared since the check above; an error is reported just when ec is set.
    if (!std::filesystem::create_directories(recordings, ec) && ec)
      return fail(fmt::format("{}: {}", recordings.string(), ec.message()));
    log::debug(kTarget, "Created recordings directory: {}", recordings.string());
  }
  auto manager = std::make_shared<HistoryManager>(app, std::move(recordings), std::move(database));
  // The order matters: the recovery reads and inserts rows with the newest columns, so the schema
  // has to be in place first. A schema failure stops the creation, while the recovery logs its
  // failures and lets the program start.
  if (auto ok = manager->init_database(); !ok) return fail(ok.error());
  manager->recover_unlisted_recordings();
  return manager;
}

// Gives a fresh connection for one operation. SQLite's no-mutex mode allows several threads as
// long as no connection is used by two of them at once, so a connection must not be shared between
// threads. When another connection holds the lock, a call waits up to 5 seconds before it fails.
Result<sql::Connection> HistoryManager::connect() const {
  sql::OpenOptions options;
  options.uri = true;
  options.no_mutex = true;
  options.busy_timeout_ms = 5000;
  return sql::Connection::open(database_path_.string(), options);
}

Status<> HistoryManager::init_database() {
  log::info(kTarget, "Initializing database at {}", database_path_.string());
  auto db = connect();
  if (!db) return fail(db.error());

  const std::string legacy = kLegacyMigrationsTable;
  auto has_legacy = db->has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", {legacy});
  if (has_legacy && *has_legacy) {
    auto current = sql::user_version(*db);
    if (!current) return fail(current.error());
    // The old table is consulted just while user_version is still unset. Once converted, the
    // version is above 0 and this step is passed over at later starts.
    if (*current <= 0) {
      auto highest = db->query_integer(
          "SELECT COALESCE(MAX(version), 0) FROM " + legacy + " WHERE success = 1");
      // Without this the migrations would start from the first one, and adding a column that
      // already exists fails in SQLite.
      if (highest && *highest > 0) {
        log::info(kTarget, "Converting migration tracking from {} (highest applied version {})", legacy, *highest);
        if (auto set = sql::set_user_version(*db, *highest); !set) return fail(set.error());
        log::info(kTarget, "Migration tracking converted: user_version set to {}", *highest);
      }
    }
  }

  auto before = sql::user_version(*db);
  if (!before) return fail(before.error());
  log::debug(kTarget, "Database version before migration: {}", *before);
  // A database written by a newer program is refused before anything is changed in it.
  if (*before > kSchemaVersion)
    return fail(fmt::format("database schema version {} is newer than this program's {}", *before, kSchemaVersion));
  if (*before < kSchemaVersion) {
    const std::vector<std::string_view> migrations = {kMigration1, kMigration2, kMigration3, kMigration4, kMigration5};
    if (auto migrated = sql::run_migrations(*db, *before, migrations); !migrated) return fail(migrated.error());
  }
  auto after = sql::user_version(*db);
  if (!after) return fail(after.error());
  if (*before < *after) {
    log::info(kTarget, "Database migrated from version {} to {}", *before, *after);
    // The counts are seeded in the very run that creates their table. record_dictation_stats adds
    // to what is there, so seeding a filled table would count each dictation twice. A failure here
    // is logged and leaves the history usable.
    if (*before < 5 && *after >= 5) {
      if (auto seeded = backfill_dictation_stats(*db); !seeded)
        log::error(kTarget, "Failed to backfill dictation stats: {}", seeded.error());
    }
  } else {
    log::debug(kTarget, "Database already at latest version {}", *after);
  }
  return done;
}

namespace {

// "orvak-{unix seconds}.wav", with "-{n}" before ".wav" when that name was taken: the time the
// dictation was recorded and the number of the name.
std::optional<std::pair<std::int64_t, std::int64_t>> recorded_at(const std::string& name) {
  constexpr std::string_view kPrefix = "orvak-", kSuffix = ".wav";
  // Demands at least one character between prefix and suffix, which also keeps the length computed
  // below from wrapping around.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  const std::string_view digits(name.data() + kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end == digits.data()) return std::nullopt;
  std::int64_t copy = 0;
  if (end != digits.data() + digits.size()) {
    if (*end != '-') return std::nullopt;
    auto [suffix_end, suffix_ec] = std::from_chars(end + 1, digits.data() + digits.size(), copy);
    if (suffix_ec != std::errc() || suffix_end != digits.data() + digits.size()) return std::nullopt;
  }
  return std::pair{seconds, copy};
}

// A recording on its way out is renamed to "<name>.deleted" before its row goes: a start after
// a process ended between the two steps, or after the file could not be removed, finishes the
// deletion instead of bringing the dictation back.
constexpr std::string_view kDeletedSuffix = ".deleted";

// The marked name no longer ends in ".wav", so recorded_at rejects it and the recovery does not
// list the file again.
std::filesystem::path deleted_mark(const std::filesystem::path& recording) {
  return recording.string() + std::string(kDeletedSuffix);
}

}  // namespace

void HistoryManager::finish_marked_deletions(sql::Connection& db) {
  std::error_code ec;
  // Names are gathered first and handled afterwards, because whether a running directory_iterator
  // notices files removed meanwhile is unspecified.
  std::vector<std::string> marked;
  for (const auto& item : std::filesystem::directory_iterator(recordings_dir_, ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file passes it; the second test keeps
    // links out.
    if (!item.is_regular_file(type_ec) || item.is_symlink(type_ec)) continue;
    const std::string name = item.path().filename().string();
    if (name.size() > kDeletedSuffix.size() && name.ends_with(kDeletedSuffix)) marked.push_back(name);
  }
  for (const auto& name : marked) {
    const std::string recording = name.substr(0, name.size() - kDeletedSuffix.size());
    std::error_code exists_ec;
    // The row of a deletion cut short still names the recording; a recording of that name made
    // since is another dictation and keeps its row.
    if (!std::filesystem::exists(recordings_dir_ / recording, exists_ec)) {
      if (auto deleted = db.run("DELETE FROM transcription_history WHERE file_name = ?1", {recording}); !deleted) {
        log::error(kTarget, "Could not finish deleting the history entry of {}: {}", recording, deleted.error());
        continue;  // the mark stays: the next start tries again
      }
    }
    std::error_code remove_ec;
    if (!std::filesystem::remove(recordings_dir_ / name, remove_ec) && remove_ec) {
      log::error(kTarget, "Failed to delete WAV file {}: {}", name, remove_ec.message());
      continue;
    }
    log::info(kTarget, "Finished deleting the recording {}", recording);
  }
}

// There are three outcomes. A rename that fails gives `refused` with the row untouched; a row that
// cannot be deleted gives an error after the file is renamed back; otherwise the row is gone, and
// removed_recording tells whether a file was removed too.
Result<HistoryManager::Deletion> HistoryManager::delete_with_recording(sql::Connection& db, std::int64_t id,
                                                                        const std::string& file_name) {
  std::optional<std::filesystem::path> marked;
  // An empty name, a name that is not plain or a file that is already gone leaves `marked` empty:
  // the row is then deleted by itself and no file is touched.
  if (auto path = file_name.empty() ? std::nullopt : stored_recording(file_name)) {
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
      auto mark = deleted_mark(*path);
      std::filesystem::rename(*path, mark, ec);
      if (ec) return Deletion{false, fmt::format("Could not delete the recording {}: {}", file_name, ec.message())};
      marked = std::move(mark);
    }
  }
  // The row goes after the rename and before the removal. If the process ends between these steps,
  // the marked file remains and finish_marked_deletions completes the work from its name.
  if (auto deleted = db.run("DELETE FROM transcription_history WHERE id = ?1", {id}); !deleted) {
    if (marked) {
      std::error_code ec;
      std::filesystem::rename(*marked, recordings_dir_ / file_name, ec);
      if (ec)
        log::error(kTarget, "Could not put the recording {} back after its entry could not be deleted: {}",
                   file_name, ec.message());
    }
    return fail(deleted.error());
  }
  if (!marked) return Deletion{};
  std::error_code ec;
  if (!std::filesystem::remove(*marked, ec)) {
    log::error(kTarget, "Failed to delete WAV file {}: {}; it is removed at the next start", file_name,
               ec ? ec.message() : "not removed");
    // The entry is deleted at this point, so a file that stays behind is no failure of the
    // deletion; its mark leaves it to the next start.
    return Deletion{};
  }
  return Deletion{true, std::nullopt};
}

// Looks for recordings that have no row, such as one whose process ended before save_entry, and
// gives them an entry. Nothing is returned: problems are logged, and one bad file does not keep
// the others from being handled.
void HistoryManager::recover_unlisted_recordings() {
  audio_toolkit::audio::remove_cut_wav_saves(recordings_dir_);
  auto db = connect();
  if (!db) {
    log::error(kTarget, "Could not look for recordings missing from the history: {}", db.error());
    return;
  }
  finish_marked_deletions(*db);
  auto names = db->query_rows<std::string>("SELECT file_name FROM transcription_history", {},
                                           [](const sql::Statement& row) { return row.text(0); });
  if (!names) {
    log::error(kTarget, "Could not look for recordings missing from the history: {}", names.error());
    return;
  }
  const std::set<std::string> listed(names->begin(), names->end());
  struct Unlisted {
    std::pair<std::int64_t, std::int64_t> at;
    std::string name;
  };
  std::vector<Unlisted> unlisted;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(recordings_dir_, ec)) {
    std::error_code type_ec;
    if (!item.is_regular_file(type_ec) || item.is_symlink(type_ec)) continue;
    const std::string name = item.path().filename().string();
    auto at = recorded_at(name);
    // Files whose names do not follow the recording pattern are left alone, neither listed nor
    // removed.
    if (!at || listed.contains(name)) continue;
    unlisted.push_back({*at, name});
  }
  // Oldest first, as they were recorded.
  std::sort(unlisted.begin(), unlisted.end(), [](const Unlisted& a, const Unlisted& b) { return a.at < b.at; });
  // Ids are handed out in insertion order and the history list is sorted by id, so inserting the
  // oldest first puts the newest on top. Pairs compare by time and then by copy number, which
  // orders recordings of the same second.
  for (const auto& [at, name] : unlisted) {
    const std::int64_t timestamp = at.first;
    const auto path = recordings_dir_ / name;
    if (dictation_stats::recording_duration_ms(path) == 0) {
      std::error_code remove_ec;
      if (std::filesystem::remove(path, remove_ec))
        log::warn(kTarget, "Removed the recording {}: it was in no history entry and holds no audio", name);
      else
        log::error(kTarget, "Failed to delete WAV file {}: {}", name, remove_ec ? remove_ec.message() : "not removed");
      continue;
    }
    // The timestamp comes from the file name, so the entry is dated to the recording and not to
    // this start. With its text empty, get_latest_entry passes over it, and its words are counted
    // once update_transcription fills the text in.
    auto inserted = db->run(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
        "post_processed_text, post_process_prompt, post_process_requested) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {name, timestamp, std::int64_t{0}, history_title(timestamp), std::string(), nullptr, nullptr, std::int64_t{0}});
    if (!inserted) {
      log::error(kTarget, "Could not add the recording {} to the history: {}", name, inserted.error());
      continue;
    }
    log::info(kTarget, "The recording {} was in no history entry: it is kept in the history without its text", name);
  }
}

std::optional<std::filesystem::path> HistoryManager::stored_recording(const std::string& file_name) const {
  // A stored name comes from the database file, which may have been brought in from elsewhere:
  // it must not reach outside the recordings folder.
  if (!is_plain_file_name(file_name)) {
    log::warn(kTarget, "Skipping the recording '{}': not a plain file name inside the recordings folder", file_name);
    return std::nullopt;
  }
  return recordings_dir_ / file_name;
}

void HistoryManager::announce(const std::string& payload) const {
  // A failed emission never fails the operation; the shell's emit reports nothing back.
  commands::emit_typed_event_json(app_, kHistoryUpdatePayloadType, payload);
}

// --- saving and retention ---

Result<HistoryEntry> HistoryManager::save_entry(const std::string& file_name, const std::string& transcription_text,
                                                bool post_process_requested,
                                                const std::optional<std::string>& post_processed_text,
                                                const std::optional<std::string>& post_process_prompt) {
  const std::int64_t timestamp = now_seconds();
  const std::string title = history_title(timestamp);
  auto db = connect();
  if (!db) return fail(db.error());
  auto inserted = db->run(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
      "post_processed_text, post_process_prompt, post_process_requested) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {file_name, timestamp, std::int64_t{0}, title, transcription_text, optional_value(post_processed_text),
       optional_value(post_process_prompt), std::int64_t{post_process_requested ? 1 : 0}});
  if (!inserted) return fail(inserted.error());
  // The rowid belongs to this connection, so an insert made at the same time through another one
  // cannot change it.
  const std::int64_t id = db->last_insert_rowid();

  // Has to run before the cleanup below: the length is read from the WAV file, and the retention
  // rule may delete that file, even the one just saved when the limit is 0.
  record_dictation_stats(*db, timestamp, transcription_text, file_name);

  HistoryEntry entry{id,    file_name,           timestamp,           false, title, transcription_text,
                     post_processed_text, post_process_prompt, post_process_requested};
  log::debug(kTarget, "Saved history entry with id {}", id);
  // The entry is stored whatever the retention rule meets: a cleanup that fails is tried again
  // after the next save, and never makes a stored dictation look lost.
  if (auto cleaned = cleanup_old_entries(); !cleaned)
    log::error(kTarget, "Failed to clean up old history entries: {}", cleaned.error());
  announce(entry_payload("added", entry));
  return entry;
}

Status<> HistoryManager::save_transcription(const std::string& file_name, const std::string& transcription_text,
                                            bool post_process_requested,
                                            const std::optional<std::string>& post_processed_text,
                                            const std::optional<std::string>& post_process_prompt) {
  auto saved = save_entry(file_name, transcription_text, post_process_requested, post_processed_text,
                          post_process_prompt);
  if (!saved) return fail(saved.error());
  return done;
}

Status<> HistoryManager::cleanup_old_entries() {
  // Settings are read anew at each cleanup, so a changed retention rule applies from the next save
  // on.
  const auto s = settings::get_settings(app_);
  using P = settings::RecordingRetentionPeriod;
  if (s.recording_retention_period == P::never) return done;
  if (s.recording_retention_period == P::preserve_limit) {
    auto db = connect();
    if (!db) return fail(db.error());
    // Timestamps have whole seconds: two dictations of one second are told apart by their id,
    // which grows with each save. Oldest first, so the ones past the limit lead the list.
    auto rows = query_targets(
        *db, "SELECT id, file_name FROM transcription_history WHERE saved = 0 ORDER BY timestamp ASC, id ASC", {});
    if (!rows) return fail(rows.error());
    if (rows->size() <= s.history_limit) return done;
    // With 7 unsaved rows and a limit of 5, the first 2 are taken. The check above ensures there
    // are more rows than the limit, so the end iterator is not moved past the beginning. Saved
    // entries are not in the list and do not use up the limit.
    std::vector<DeletionTarget> old(rows->begin(), rows->end() - static_cast<std::ptrdiff_t>(s.history_limit));
    auto count = delete_history_row(old);
    if (!count) return fail(count.error());
    if (*count > 0) log::debug(kTarget, "Cleaned up {} old history entries by count", *count);
    return done;
  }
  const auto age = max_age_seconds(s.recording_retention_period);
  if (!age) return done;
  auto db = connect();
  if (!db) return fail(db.error());
  // At time 1,700,000,000 with the 3-day period, the cutoff is 1,699,740,800; an entry from
  // exactly that second is kept, since the comparison is strict.
  auto rows = query_targets(*db, "SELECT id, file_name FROM transcription_history WHERE saved = 0 AND timestamp < ?1",
                            {now_seconds() - *age});
  if (!rows) return fail(rows.error());
  auto count = delete_history_row(*rows);
  if (!count) return fail(count.error());
  if (*count > 0) log::debug(kTarget, "Cleaned up {} old history entries based on retention period", *count);
  return done;
}

// Returns the number of recordings removed from disk; rows deleted without removing a file are not
// counted. A database error stops the loop, and the targets handled before it stay deleted.
Result<std::uint64_t> HistoryManager::delete_history_row(const std::vector<DeletionTarget>& targets) {
  if (targets.empty()) return std::uint64_t{0};
  auto db = connect();
  if (!db) return fail(db.error());
  std::uint64_t removed = 0;
  for (const auto& target : targets) {
    auto deleted = delete_with_recording(*db, target.id, target.file_name);
    if (!deleted) return fail(deleted.error());
    if (deleted->refused) {
      // A recording that cannot be moved keeps its entry whole; the next cleanup tries again.
      log::error(kTarget, "{}; its entry is kept until it can be", *deleted->refused);
      continue;
    }
    if (!deleted->removed_recording) continue;
    log::debug(kTarget, "Deleted old WAV file: {}", target.file_name);
    ++removed;
  }
  return removed;
}

// --- reading and the history commands ---

Result<std::optional<HistoryEntry>> HistoryManager::get_latest_entry() {
  auto db = connect();
  if (!db) return fail(db.error());
  // Entries without text are passed over, such as recovered recordings. The id decides between
  // entries of the same second.
  return query_one(*db, std::string(kColumns) + "\nWHERE transcription_text != ''\nORDER BY timestamp DESC, id DESC\nLIMIT 1", {});
}

// Pages run from the newest id down. The cursor is the id of the last entry already shown; entries
// added meanwhile get higher ids, so they neither shift nor repeat what the next page returns.
Result<PaginatedHistory> HistoryManager::get_history_entries(std::optional<std::int64_t> cursor,
                                                             std::optional<std::uint64_t> limit) {
  auto db = connect();
  if (!db) return fail(db.error());
  PaginatedHistory page;
  // Without a limit the whole history is returned, the cursor is not used and has_more stays
  // false.
  if (!limit) {
    auto rows = query_entries(*db, std::string(kColumns) + "\nORDER BY id DESC", {});
    if (!rows) return fail(rows.error());
    page.entries = std::move(*rows);
    return page;
  }
  const std::uint64_t size = std::min<std::uint64_t>(*limit, kPageCap);
  // One row more than the page is requested to learn whether anything follows. A limit of 20
  // fetches up to 21 rows; if the 21st arrives, it is dropped and has_more is set. A limit of 500
  // is cut to 100 and fetches up to 101.
  const auto row_limit = static_cast<std::int64_t>(size + 1);
  auto rows = cursor ? query_entries(*db, std::string(kColumns) + "\nWHERE id < ?1\nORDER BY id DESC\nLIMIT ?2",
                                     {*cursor, row_limit})
                     : query_entries(*db, std::string(kColumns) + "\nORDER BY id DESC\nLIMIT ?1", {row_limit});
  if (!rows) return fail(rows.error());
  if (rows->size() > size) {
    rows->pop_back();
    page.has_more = true;
  }
  page.entries = std::move(*rows);
  return page;
}

Result<std::optional<HistoryEntry>> HistoryManager::get_entry_by_id(std::int64_t id) {
  auto db = connect();
  if (!db) return fail(db.error());
  return query_one(*db, std::string(kColumns) + " WHERE id = ?1", {id});
}

Status<> HistoryManager::toggle_saved_status(std::int64_t id) {
  auto db = connect();
  if (!db) return fail(db.error());
  bool now_saved = false;
  {
    auto stmt = db->prepare("SELECT saved FROM transcription_history WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all({id}); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // An unknown id is an error here, so no event is sent for an entry that does not exist.
    if (!*row) return fail("Query returned no rows");
    auto saved = stmt->boolean("saved");
    if (!saved) return fail(saved.error());
    now_saved = !*saved;
  }
  if (auto updated = db->run("UPDATE transcription_history SET saved = ?1 WHERE id = ?2",
                             {std::int64_t{now_saved ? 1 : 0}, id});
      !updated)
    return fail(updated.error());
  log::debug(kTarget, "Toggled saved status for entry {}: {}", id, now_saved);
  announce(id_payload("toggled", id));
  return done;
}

Status<> HistoryManager::delete_entry(std::int64_t id) {
  auto db = connect();
  if (!db) return fail(db.error());
  auto entry = get_entry_by_id(id);
  if (!entry) return fail(entry.error());
  // The recording is marked first and removed last: a delete refused on the way leaves the entry
  // whole, and one cut short is finished at the next start instead of coming back.
  auto deleted = delete_with_recording(*db, id, *entry ? (*entry)->file_name : std::string());
  if (!deleted) return fail(deleted.error());
  if (deleted->refused) {
    log::error(kTarget, "Failed to delete history entry {}: {}", id, *deleted->refused);
    return fail(*deleted->refused);
  }
  log::debug(kTarget, "Deleted history entry with id: {}", id);
  announce(id_payload("deleted", id));
  return done;
}

Result<std::string> HistoryManager::get_audio_file_path(const std::string& file_name) const {
  // Checks the form of the name and not whether the file exists, so the path returned may point to
  // nothing.
  if (!is_plain_file_name(file_name)) return fail("Invalid file path");
  return (recordings_dir_ / file_name).string();
}

// --- re-transcription ---

Result<HistoryEntry> HistoryManager::update_transcription(std::int64_t id, const std::string& transcription_text,
                                                          const std::optional<std::string>& post_processed_text,
                                                          const std::optional<std::string>& post_process_prompt) {
  auto db = connect();
  if (!db) return fail(db.error());
  // The old text has to be read before the UPDATE overwrites it: it decides below whether this
  // dictation still has to be counted.
  std::optional<std::string> previous;
  {
    auto stmt = db->prepare("SELECT transcription_text FROM transcription_history WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all({id}); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto text = stmt->text(0);
      if (!text) return fail(text.error());
      previous = std::move(*text);
    }
  }
  // post_process_requested is not in the list and keeps the value it was saved with.
  auto changed = db->run(
      "UPDATE transcription_history\n"
      "             SET transcription_text = ?1,\n"
      "                 post_processed_text = ?2,\n"
      "                 post_process_prompt = ?3\n"
      "             WHERE id = ?4",
      {transcription_text, optional_value(post_processed_text), optional_value(post_process_prompt), id});
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(fmt::format("History entry {} not found", id));
  // The row is read back so that the event and the return value carry what is stored, including
  // the fields this update leaves alone.
  auto entry = query_one(*db, std::string(kColumns) + " WHERE id = ?1", {id});
  if (!entry) return fail(entry.error());
  if (!*entry) return fail("Query returned no rows");
  log::debug(kTarget, "Updated transcription for history entry {}", id);
  // A blank old text means no words were counted for this entry, so they are added now, to the day
  // it was recorded. Replacing a text that was already there does not count again, which keeps one
  // dictation from entering the totals twice.
  if (previous && utils::trim_unicode_whitespace(*previous).empty())
    record_dictation_stats(*db, (*entry)->timestamp, (*entry)->transcription_text, (*entry)->file_name);
  announce(entry_payload("updated", **entry));
  return std::move(**entry);
}

// --- statistics ---

void HistoryManager::record_dictation_stats(sql::Connection& db, std::int64_t timestamp, const std::string& text,
                                            const std::string& file_name) const {
  const auto words = static_cast<std::int64_t>(dictation_stats::dictation_word_count(text));
  // A text without words, such as one of punctuation alone, leaves the day as it is and does not
  // keep a streak going.
  if (words == 0) return;
  auto day = dictation_stats::local_day(timestamp);
  if (!day) return;
  std::int64_t duration = 0;
  if (auto path = stored_recording(file_name))
    duration = static_cast<std::int64_t>(dictation_stats::recording_duration_ms(*path));
  // Words whose recording has no readable length count toward the total but not toward the pace,
  // where they would add words without time.
  const std::int64_t timed = duration >= 1 ? words : 0;
  // The first dictation of a day inserts the row, later ones add to it. After 10 words in 4,000 ms
  // and then 5 words without a readable length, the row holds 2 dictations, 15 words, 10 timed
  // words and 4,000 ms, a pace of 150.
  auto upserted = db.run(
      "INSERT INTO dictation_days (day, dictations, words, timed_words, duration_ms)\n"
      "VALUES (?1, 1, ?2, ?3, ?4)\n"
      "ON CONFLICT(day) DO UPDATE SET\n"
      "dictations = dictations + 1,\n"
      "words = words + excluded.words,\n"
      "timed_words = timed_words + excluded.timed_words,\n"
      "duration_ms = duration_ms + excluded.duration_ms",
      {*day, words, timed, duration});
  if (!upserted) log::error(kTarget, "Failed to update dictation stats: {}", upserted.error());
}

// Feeds the stored entries one by one through the same counting as a new save, each under its own
// timestamp. Rows are read in full before the first write. Entries deleted earlier are no longer
// there to be counted.
Status<> HistoryManager::backfill_dictation_stats(sql::Connection& db) const {
  struct Row {
    std::int64_t timestamp;
    std::string text, file_name;
  };
  auto rows = db.query_rows<Row>(
      "SELECT timestamp, transcription_text, file_name FROM transcription_history\nWHERE transcription_text != ''", {},
      [](const sql::Statement& r) -> Result<Row> {
        auto ts = r.integer(0);
        if (!ts) return fail(ts.error());
        auto text = r.text(1);
        if (!text) return fail(text.error());
        auto name = r.text(2);
        if (!name) return fail(name.error());
        return Row{*ts, std::move(*text), std::move(*name)};
      });
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) record_dictation_stats(db, row.timestamp, row.text, row.file_name);
  log::info(kTarget, "Seeded dictation stats from {} history entries", rows->size());
  return done;
}

Result<DictationStats> HistoryManager::get_dictation_stats() {
  DictationStats stats;  // first_name: this platform offers no cheap source, so it stays null
  auto db = connect();
  if (!db) return fail(db.error());
  struct Day {
    std::string day;
    std::int64_t words, timed, duration;
  };
  auto rows = db->query_rows<Day>(
      "SELECT day, words, timed_words, duration_ms FROM dictation_days WHERE dictations > 0", {},
      [](const sql::Statement& r) -> Result<Day> {
        auto day = r.text(0);
        if (!day) return fail(day.error());
        auto words = r.integer(1);
        if (!words) return fail(words.error());
        auto timed = r.integer(2);
        if (!timed) return fail(timed.error());
        auto duration = r.integer(3);
        if (!duration) return fail(duration.error());
        return Day{std::move(*day), *words, *timed, *duration};
      });
  if (!rows) return fail(rows.error());
  // A set, because day_streak looks days up by number while it walks back.
  std::set<std::int64_t> days;
  std::int64_t timed = 0, duration = 0;
  for (const auto& row : *rows) {
    auto parsed = dictation_stats::parse_day(row.day);
    if (!parsed) continue;  // not a date: left out of everything
    days.insert(*parsed);
    stats.total_words += row.words;
    timed += row.timed;
    duration += row.duration;
  }
  // The pace is taken from the sums over the days and not as a mean of daily paces, so longer
  // dictations weigh more.
  stats.words_per_minute = dictation_stats::words_per_minute(timed, duration);
  // The clock is read once, so that the streak and today's list refer to the same day even when
  // midnight passes during the call.
  const std::int64_t now = now_seconds();
  if (auto today = dictation_stats::local_day(now)) {
    if (auto today_number = dictation_stats::parse_day(*today))
      stats.day_streak = dictation_stats::day_streak(days, *today_number);
  }
  // Unlike the totals above, this list comes from the entries themselves, so a dictation deleted
  // today is missing here while its words remain in the totals.
  auto today = query_entries(
      *db, std::string(kColumns) + "\nWHERE timestamp >= ?1\nORDER BY timestamp DESC, id DESC\nLIMIT 100",
      {dictation_stats::local_midnight(now)});
  if (!today) return fail(today.error());
  stats.today = std::move(*today);
  return stats;
}

}  // namespace orvak::managers::history
