// Deleted dictations stay deleted: a recording that cannot be removed, and a cleanup ended by
// SIGKILL at any moment, never bring a deleted entry back through the start-up sweep; a stored
// entry is announced even when the retention cleanup after it fails; and what cut recording
// saves left is removed at the next start.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <set>

#include "tests/managers_history/fixture.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace orvak::test {
namespace {

namespace fs = std::filesystem;
class HistoryDeletion : public HistoryFixture {
protected:
  // The history as a person's long one: `count` entries with their recordings, text "words <i>".
  void seed(int count) {
    auto db = open_db();
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 1; i <= count; ++i) {
      const std::string name = fmt::format("orvak-{}.wav", 1'000'000 + i);
      write_recording(name, 160);
      ASSERT_TRUE(db.run("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
                         "VALUES (?1, ?2, 0, 't', ?3)",
                         {name, std::int64_t{1'000'000 + i}, fmt::format("words {}", i)}));
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
};
using Period = settings::RecordingRetentionPeriod;
using namespace std::chrono_literals;

// Sets or clears the immutable flag (as chattr +i does); false where the file system has none.
bool set_immutable_flag(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

struct Immutable {
  fs::path path;
  bool set = set_immutable_flag(path, true);
  ~Immutable() {
    if (set) set_immutable_flag(path, false);
  }
};

std::map<std::string, std::string> deletion_texts_by_file(const sql::Connection& db) {
  std::map<std::string, std::string> out;
  auto rows = const_cast<sql::Connection&>(db).query_rows<std::pair<std::string, std::string>>(
      "SELECT file_name, transcription_text FROM transcription_history", {},
      [](const sql::Statement& r) -> Result<std::pair<std::string, std::string>> {
        auto name = r.text(0);
        if (!name) return fail(name.error());
        auto text = r.text(1);
        if (!text) return fail(text.error());
        return std::pair{std::move(*name), std::move(*text)};
      });
  EXPECT_TRUE(rows) << (rows ? "" : rows.error());
  if (rows)
    for (auto& [name, text] : *rows) out[name] = text;
  return out;
}

std::set<std::string> deletion_files_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) out.insert(item.path().filename().string());
  return out;
}

TEST_F(HistoryDeletion, ARecordingThatCannotBeRemovedKeepsItsEntryAndADeleteIsNeverUndone) {
  auto history = started();
  ASSERT_TRUE(history);
  write_recording("orvak-100.wav", 1600);
  write_recording("orvak-200.wav", 1600);
  const auto locked = insert_row("orvak-100.wav", 100, "the deleted words");
  const auto other = insert_row("orvak-200.wav", 200, "other words");
  {
    Immutable guard{recordings() / "orvak-100.wav"};
    if (!guard.set) GTEST_SKIP() << "this file system has no immutable flag";

    // The delete says that it did not happen, and the entry stays whole.
    auto refused = history->delete_entry(locked);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("orvak-100.wav"), std::string::npos) << refused.error();
    ASSERT_TRUE(history->get_entry_by_id(locked)->has_value());
    EXPECT_TRUE(history_events().empty());

    // The same for the retention cleanup: the other entry goes, this one is tried again later.
    set([](settings::AppSettings& s) {
      s.recording_retention_period = Period::preserve_limit;
      s.history_limit = 0;
    });
    EXPECT_TRUE(history->cleanup_old_entries());
    EXPECT_FALSE(history->get_entry_by_id(other)->has_value());
    EXPECT_FALSE(fs::exists(recordings() / "orvak-200.wav"));
    EXPECT_TRUE(logs.contains("Could not delete the recording orvak-100.wav"));

    // Starts bring back neither entry, and keep the one that stayed as it was.
    for (int start = 0; start < 2; ++start) {
      history = started();
      ASSERT_TRUE(history);
      EXPECT_EQ(deletion_texts_by_file(open_db()), (std::map<std::string, std::string>{{"orvak-100.wav", "the deleted words"}}));
    }
  }
  ASSERT_TRUE(history->delete_entry(locked));
  history = started();
  ASSERT_TRUE(history);
  EXPECT_TRUE(deletion_texts_by_file(open_db()).empty());
  EXPECT_TRUE(deletion_files_in(recordings()).empty());
}

TEST_F(HistoryDeletion, ADeletionCutShortIsFinishedAtTheNextStart) {
  make_schema(5);
  fs::create_directories(recordings());
  // Cut after the recording was moved aside: the row is still there.
  write_recording("orvak-100.wav.deleted", 1600);
  insert_row("orvak-100.wav", 100, "deleted before the end");
  // Cut after the row went.
  write_recording("orvak-150.wav.deleted", 1600);
  // Moved aside, and a new dictation took the name since: that one is another entry.
  write_recording("orvak-200.wav.deleted", 1600);
  write_recording("orvak-200.wav", 1600);
  insert_row("orvak-200.wav", 200, "a later dictation");
  auto history = started();
  ASSERT_TRUE(history);
  EXPECT_EQ(deletion_texts_by_file(open_db()), (std::map<std::string, std::string>{{"orvak-200.wav", "a later dictation"}}));
  EXPECT_EQ(deletion_files_in(recordings()), (std::set<std::string>{"orvak-200.wav"}));
}

TEST_F(HistoryDeletion, ACleanupKilledAtAnyMomentBringsNothingBack) {
  ASSERT_TRUE(started());
  constexpr int kEntries = 3000;
  seed(kEntries);
  const auto seeded = deletion_texts_by_file(open_db());
  ASSERT_EQ(seeded.size(), std::size_t{kEntries});
  auto recordings_left = [&] {
    int n = 0;
    for (const auto& name : deletion_files_in(recordings())) n += name.ends_with(".wav");
    return n;
  };
  // Kill moments by the recordings still there: at the very start, and later in the cleanup.
  for (int left : {kEntries - 1, 2600, 1800, 900}) {
    SCOPED_TRACE(left);
    {
      ChildProcess prune(HISTORY_SEED, {"prune", data().string(), "1"}, {}, dir.path());
      ASSERT_TRUE(wait_until([&] { return prune.out().find("pruning") != std::string::npos; }, 60s)) << prune.err();
      ASSERT_TRUE(wait_until([&] { return recordings_left() <= left; }, 120s));
      prune.signal(SIGKILL);
      const auto code = prune.wait(60s);
      ASSERT_TRUE(code == -SIGKILL || code == 0) << (code ? *code : 999);  // 0: it had finished
    }
    ASSERT_TRUE(started());
    // Every entry left is one that was there, with its words and its recording; nothing deleted
    // came back, and nothing is left half deleted.
    const auto now = deletion_texts_by_file(open_db());
    std::set<std::string> expected_files;
    for (const auto& [name, text] : now) {
      ASSERT_TRUE(seeded.contains(name)) << name;
      EXPECT_EQ(text, seeded.at(name)) << name;
      expected_files.insert(name);
    }
    EXPECT_EQ(deletion_files_in(recordings()), expected_files);
  }
}

TEST_F(HistoryDeletion, AStoredEntryIsAnnouncedWhenTheCleanupAfterItFails) {
  auto history = started();
  ASSERT_TRUE(history);
  set([](settings::AppSettings& s) {
    s.recording_retention_period = Period::preserve_limit;
    s.history_limit = 0;
  });
  write_recording("orvak-1.wav", 1600);
  ASSERT_TRUE(open_db().exec("CREATE TRIGGER refuse BEFORE DELETE ON transcription_history "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto saved = history->save_entry("orvak-1.wav", "kept words", false, std::nullopt, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  const auto events = history_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "added");
  EXPECT_EQ(events[0]["entry"]["id"], saved->id);
  EXPECT_TRUE(logs.contains("Failed to clean up old history entries"));
  EXPECT_TRUE(fs::exists(recordings() / "orvak-1.wav"));
}

TEST_F(HistoryDeletion, WhatACutRecordingSaveLeftIsRemovedAtTheNextStart) {
  make_schema(5);
  fs::create_directories(recordings());
  write_file(recordings() / ".orvak-wav-Ab3dE9", std::string(64 * 1024, 'x'));
  write_recording("orvak-5.wav", 1600);
  insert_row("orvak-5.wav", 5, "words");
  ASSERT_TRUE(started());
  EXPECT_EQ(deletion_files_in(recordings()), (std::set<std::string>{"orvak-5.wav"}));
}

}  // namespace
}  // namespace orvak::test
