#pragma once
// A history manager on a headless shell with its own data folder, and helpers that write
// databases, rows and WAV files the way other versions and users might have left them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/typed_events.h"
#include "managers/history/manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::test {

namespace sql = utils::sqlite;
using managers::history::HistoryEntry;
using managers::history::HistoryManager;

// The statements of the current schema, for databases a test builds at an older version.
inline const std::vector<std::string> kSchema = {
    "CREATE TABLE transcription_history (id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, transcription_text TEXT NOT NULL);",
    "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;",
    "ALTER TABLE transcription_history ADD COLUMN post_process_requested BOOLEAN NOT NULL DEFAULT 0;",
    "CREATE TABLE dictation_days (day TEXT PRIMARY KEY, dictations INTEGER NOT NULL DEFAULT 0, words INTEGER NOT NULL "
    "DEFAULT 0, timed_words INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0);",
};

// 16 kHz mono 16-bit samples, or any other layout, as RIFF bytes.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, bool is_float,
                             const std::string& data) {
  auto le = [](std::string& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string b = "RIFF";
  le(b, static_cast<std::uint32_t>(36 + data.size()), 4);
  b += "WAVEfmt ";
  le(b, 16, 4);
  le(b, is_float ? 3 : 1, 2);
  le(b, channels, 2);
  le(b, rate, 4);
  le(b, rate * channels * bits / 8, 4);
  le(b, channels * bits / 8, 2);
  le(b, bits, 2);
  b += "data";
  le(b, static_cast<std::uint32_t>(data.size()), 4);
  return b + data;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto s : samples) {
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF));
    out.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
  }
  return out;
}

inline std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Sets the process's local zone for as long as it lives and puts the earlier one back.
struct Zone {
  explicit Zone(const char* tz) : env(EnvOverrides{{"TZ", std::string(tz)}}) { tzset(); }
  ~Zone() { tzset(); }
  ScopedEnv env;
};

class HistoryFixture : public ::testing::Test {
protected:
  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path recordings() const { return data() / "recordings"; }
  std::filesystem::path db_path() const { return data() / "history.db"; }

  Result<std::shared_ptr<HistoryManager>> start() { return HistoryManager::create(*app, data()); }
  std::shared_ptr<HistoryManager> started() {
    auto m = start();
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : nullptr;
  }

  sql::Connection open_db() const {
    std::filesystem::create_directories(data());
    auto db = sql::Connection::open(db_path().string(), sql::OpenOptions{});
    EXPECT_TRUE(db) << (db ? "" : db.error());
    return std::move(*db);
  }
  // A database as an older program left it: the first `version` schema steps.
  void make_schema(int version, bool set_version = true) const {
    auto db = open_db();
    for (int i = 0; i < version; ++i) ASSERT_TRUE(db.exec(kSchema[static_cast<std::size_t>(i)]));
    if (set_version) {
      ASSERT_TRUE(sql::set_user_version(db, version));
    }
  }
  std::int64_t insert_row(const std::string& file_name, std::int64_t timestamp, const std::string& text,
                          bool saved = false) const {
    auto db = open_db();
    auto ran = db.run("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                      "VALUES (?1, ?2, ?3, 't', ?4)",
                      {file_name, timestamp, std::int64_t{saved ? 1 : 0}, text});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return db.last_insert_rowid();
  }
  std::int64_t count(const std::string& query) const { return open_db().query_integer(query).value(); }
  void write_recording(const std::string& name, std::size_t samples) const {
    write_file(recordings() / name, wav_bytes(16000, 1, 16, false, pcm16(std::vector<std::int16_t>(samples, 1000))));
  }
  void set(const std::function<void(settings::AppSettings&)>& change) { settings::update_settings(*app, change); }

  std::vector<nlohmann::json> history_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app->events_named("history-update-payload")) out.push_back(nlohmann::json::parse(e.payload_json));
    return out;
  }

  TempDir dir;
  LogCapture logs;
  std::shared_ptr<shell::HeadlessApp> app = std::make_shared<shell::HeadlessApp>(dir / "data");
  // As the set-up step does: history changes go out as a typed event.
  bool typed_events_mounted = (commands::mount_typed_events(*app), true);
};

}  // namespace orvak::test
