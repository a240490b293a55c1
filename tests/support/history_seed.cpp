// Puts dictations into a data folder's history the way the application does, for the page
// checks that drive the real `orvak`: each one a recording (one second unless told) in the recordings
// folder and a row written by the history store itself. It can also make the store refuse to
// delete one entry (a trigger that aborts that row's deletion), which no page can cause.
//
//   history_seed add <data dir> <count> [text [recording ms]]   prints each stored entry as one JSON line
//   history_seed refuse-delete <data dir> <id>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio_toolkit/audio/wav.h"
#include "commands/typed_events.h"
#include "managers/history/entry.h"
#include "managers/history/manager.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: history_seed add <data dir> <count> [text [recording ms]] | refuse-delete <data dir> <id>\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
  orvak::shell::HeadlessApp app{fs::path(argv[2])};
  // The store announces what it saved; here nobody listens.
  orvak::commands::mount_typed_events(app);
  auto history = HistoryManager::create(app, argv[2]);
  if (!history) return std::fprintf(stderr, "history: %s\n", history.error().c_str()), 1;
  if (mode == "add")
    return add(**history, std::atoi(argv[3]), argc > 4 ? argv[4] : "Seeded dictation", argc > 5 ? std::atoi(argv[5]) : 1000);
  if (mode == "refuse-delete") return refuse_delete(**history, std::atoll(argv[3]));
  return 2;
}
