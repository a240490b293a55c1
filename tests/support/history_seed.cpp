// Puts dictations into a data folder's history, and meeting notes into its notes store, the
// way the application does, for the page checks that drive the real `orvak`: each dictation a
// recording (one second unless told) in the recordings folder and a row written by the history
// store itself; each note stored through the notes store with its transcript, people and
// search row. It can also make a store refuse one change (a trigger that aborts it), which no
// page can cause.
//
//   history_seed add <data dir> <count> [text [recording ms]]   prints each stored entry as one JSON line
//   history_seed refuse-delete <data dir> <id>
//   history_seed prune <data dir> <limit>       lowers the history limit and applies it ("pruning" once it starts)
//   history_seed notes <data dir>                 notes as a JSON array on standard input
//   history_seed notes-bulk <data dir> <count>    <count> generated notes, one a minute back
//   history_seed refuse-rename <data dir> <note id>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "audio_toolkit/audio/wav.h"
#include "commands/typed_events.h"
#include "managers/history/entry.h"
#include "managers/history/manager.h"
#include "notetaker/store/note_store.h"
#include "notetaker/store/people.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;
using orvak::managers::history::HistoryManager;

namespace {

std::vector<float> tone(int samples) {
  std::vector<float> out(samples);
  for (int i = 0; i < samples; ++i) out[i] = 0.2f * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
  return out;
}

int add(HistoryManager& history, int count, const std::string& text, int recording_ms) {
  for (int i = 1; i <= count; ++i) {
    const std::string name = "orvak-seed-" + std::to_string(std::rand()) + "-" + std::to_string(i) + ".wav";
    fs::create_directories(history.recordings_dir());
    auto saved = orvak::audio_toolkit::audio::save_wav_and_verify(history.recordings_dir() / name, tone(std::max(1, recording_ms * 16)));
    if (!saved) return std::fprintf(stderr, "recording: %s\n", saved.error().c_str()), 1;
    auto entry = history.save_entry(saved->filename().string(), text + " " + std::to_string(i), false, std::nullopt, std::nullopt);
    if (!entry) return std::fprintf(stderr, "entry: %s\n", entry.error().c_str()), 1;
    std::printf("%s\n", orvak::managers::history::to_json(*entry).c_str());
  }
  return 0;
}

int refuse_delete(HistoryManager& history, long long id) {
  auto db = history.connect();
  if (!db) return std::fprintf(stderr, "open: %s\n", db.error().c_str()), 1;
  const std::string sql = "CREATE TRIGGER IF NOT EXISTS seed_refuse_delete_" + std::to_string(id) +
                          " BEFORE DELETE ON transcription_history WHEN old.id = " + std::to_string(id) +
                          " BEGIN SELECT RAISE(ABORT, 'deletion refused for the test'); END;";
  if (auto made = db->exec(sql); !made) return std::fprintf(stderr, "trigger: %s\n", made.error().c_str()), 1;
  return 0;
}

// As the History Limit setting does: the rule is stored, then applied.
int prune(orvak::shell::AppHandle& app, HistoryManager& history, long long limit) {
  orvak::settings::update_settings(app, [&](orvak::settings::AppSettings& s) {
    s.recording_retention_period = orvak::settings::RecordingRetentionPeriod::preserve_limit;
    s.history_limit = static_cast<std::size_t>(limit);
  });
  std::printf("pruning\n");
  std::fflush(stdout);
  if (auto cleaned = history.cleanup_old_entries(); !cleaned)
    return std::fprintf(stderr, "cleanup: %s\n", cleaned.error().c_str()), 1;
  return 0;
}

namespace store = orvak::notetaker::store;

store::NoteSource source_named(const std::string& name) {
  if (name == "wispr") return store::NoteSource::wispr;
  if (name == "file") return store::NoteSource::file;
  return store::NoteSource::orvak;
}

// A note through the store: the row and transcript in one go, then its attendees and people,
// whose index row is rebuilt last so that the people are searchable too.
orvak::Status<> store_note(store::NoteStore& notes, const nlohmann::json& note) {
  store::ImportedRow row;
  row.id = note.at("id").get<std::string>();
  row.source = source_named(note.value("source", "orvak"));
  row.title = note.at("title").get<std::string>();
  row.started_at = note.at("started_at").get<std::int64_t>();
  row.duration_ms = note.value("duration_ms", std::int64_t{0});
  row.notice = note.value("notice", std::string());
  if (note.contains("summary") && note["summary"].is_string()) row.summary = note["summary"].get<std::string>();
  std::vector<store::TranscriptSegment> segments;
  for (const auto& s : note.value("segments", nlohmann::json::array()))
    segments.push_back({s.at("speaker").get<std::string>(), s.at("start_ms").get<std::int64_t>(),
                        s.value("end_ms", s.at("start_ms").get<std::int64_t>() + 1000), s.at("text").get<std::string>()});
  if (auto stored = notes.insert_imported(row, segments); !stored) return stored;
  const auto attendees = note.value("attendees", std::vector<std::string>{});
  return notes.with_connection([&](orvak::utils::sqlite::Connection& db) -> orvak::Status<> {
    if (auto r = db.run("UPDATE meetings SET attendees = ?2 WHERE id = ?1", {row.id, nlohmann::json(attendees).dump()}); !r)
      return orvak::fail(r.error());
    if (auto people = store::set_note_people(db, row.id, attendees); !people) return people;
    return store::refresh_search_row(db, row.id);
  });
}

int seed_notes(store::NoteStore& notes, const nlohmann::json& list) {
  for (const auto& note : list)
    if (auto stored = store_note(notes, note); !stored) return std::fprintf(stderr, "note: %s\n", stored.error().c_str()), 1;
  return 0;
}

nlohmann::json bulk_notes(int count) {
  static const char* kWords[] = {"budget", "roadmap", "hiring", "launch", "design", "pricing", "support", "metrics"};
  const std::int64_t now = std::time(nullptr) * std::int64_t{1000};
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string word = kWords[i % 8];
    list.push_back({{"id", "bulk-" + std::to_string(i)},
                    {"title", "Call " + std::to_string(i) + " about " + word},
                    {"started_at", now - std::int64_t{60'000} * (i + 1)},
                    {"duration_ms", 60'000 * (1 + i % 50)},
                    {"attendees", {"Person " + std::to_string(i % 40) + " <p" + std::to_string(i % 40) + "@example.org>"}},
                    {"segments", {{{"speaker", "them"}, {"start_ms", 0}, {"text", "We talked about the " + word + " for call " + std::to_string(i)}}}}});
  }
  return list;
}

int refuse_rename(store::NoteStore& notes, const std::string& id) {
  return notes.with_connection([&](orvak::utils::sqlite::Connection& db) {
    // The id is a test's own fixture name; quoted for the statement all the same.
    std::string quoted;
    for (char c : id) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string sql = "CREATE TRIGGER IF NOT EXISTS seed_refuse_rename BEFORE UPDATE OF title ON meetings WHEN old.id = '" +
                            quoted + "' BEGIN SELECT RAISE(ABORT, 'renaming refused for the test'); END;";
    if (auto made = db.exec(sql); !made) return std::fprintf(stderr, "trigger: %s\n", made.error().c_str()), 1;
    return 0;
  });
}

int notes_mode(const std::string& mode, const fs::path& data_dir, int argc, char** argv) {
  // The notetaker keeps its store in its own folder of the data folder.
  std::filesystem::create_directories(data_dir / "notetaker");
  auto notes = store::NoteStore::open(data_dir / "notetaker" / "notes.db");
  if (!notes) return std::fprintf(stderr, "notes: %s\n", notes.error().c_str()), 1;
  if (mode == "notes") {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return seed_notes(**notes, nlohmann::json::parse(text));
  }
  if (mode == "notes-bulk" && argc > 3) return seed_notes(**notes, bulk_notes(std::atoi(argv[3])));
  if (mode == "refuse-rename" && argc > 3) return refuse_rename(**notes, argv[3]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: history_seed add <data dir> <count> [text [recording ms]] | refuse-delete <data dir> <id> |"
                 " prune <data dir> <limit> |"
                 " notes <data dir> | notes-bulk <data dir> <count> | refuse-rename <data dir> <note id>\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode.rfind("notes", 0) == 0 || mode == "refuse-rename") return notes_mode(mode, argv[2], argc, argv);
  if (argc < 4) return 2;
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
  orvak::shell::HeadlessApp app{fs::path(argv[2])};
  // The store announces what it saved; here nobody listens.
  orvak::commands::mount_typed_events(app);
  auto history = HistoryManager::create(app, argv[2]);
  if (!history) return std::fprintf(stderr, "history: %s\n", history.error().c_str()), 1;
  if (mode == "add")
    return add(**history, std::atoi(argv[3]), argc > 4 ? argv[4] : "Seeded dictation", argc > 5 ? std::atoi(argv[5]) : 1000);
  if (mode == "refuse-delete") return refuse_delete(**history, std::atoll(argv[3]));
  if (mode == "prune") return prune(app, **history, std::atoll(argv[3]));
  return 2;
}
