// Gathering and installing snapshots: numbering, coalescing, what an apply touches, icons.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "settings/settings.h"
#include "shell/app_handle.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tray/tray.h"

namespace fs = std::filesystem;

namespace orvak::tray {
namespace {

// A shell whose main thread runs only when the test says so, as if it were busy.
class QueuedApp final : public shell::AppHandle {
public:
  explicit QueuedApp(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
  void emit(std::string_view, std::string) override {}
  bool emit_to(std::string_view, std::string_view, std::string) override { return false; }
  fs::path app_data_dir() const override { return data_dir_; }
  void run_on_main_thread(std::function<void()> work) override {
    // Work is only stored here and never run at once, so a test can look at the state between a
    // request and its apply.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  void run_main_thread() {
    while (true) {
      // Declared outside the inner block so that the work outlives the lock. It runs with the
      // mutex free and may therefore post more work, which this same loop then picks up before it
      // returns.
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

private:
  fs::path data_dir_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

int count_prefix(const test::LogCapture& logs, std::string_view prefix) {
  int n = 0;
  // rfind with position 0 can match only at the start of the message, so this is a "starts with"
  // test; each match adds 1.
  for (const auto& r : logs.records()) n += r.message.rfind(prefix, 0) == 0;
  return n;
}

using TestHistory = test::FakeTrayHistory;

class TraySync : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "root" / "resources");
    // One file for each of three states in two themes. They are real files on disk so that a case
    // can delete one and see what an apply does without it.
    for (const char* f : {"tray_idle.png", "tray_idle_dark.png", "tray_recording.png", "tray_recording_dark.png",
                          "tray_transcribing.png", "tray_transcribing_dark.png"})
      std::ofstream(dir / "root" / "resources" / f) << "\x89PNG\r\n\x1a\n....";
    state->resource_root = dir / "root";
    // No tray host is registered here; each case does that itself through add_host, because some
    // need the time before it.
    app.manage(state);
    app.manage<TrayHistory>(history);
  }
  void add_host() { app.manage<TrayHost>(host); }
  void write_language(const std::string& tag) {
    // Reads the whole settings and changes one field, so the others survive the write. It asks for
    // no sync; the case does that afterwards.
    auto s = settings::get_settings(app);
    s.app_language = tag;
    settings::write_settings(app, s);
  }

  test::TempDir dir;
  // Must stay below dir: members are initialised in the order of declaration, and this one builds
  // its path from dir.
  QueuedApp app{dir / "data"};
  std::shared_ptr<TrayState> state = std::make_shared<TrayState>();
  std::shared_ptr<test::FakeTrayHost> host = std::make_shared<test::FakeTrayHost>();
  std::shared_ptr<TestHistory> history = std::make_shared<TestHistory>();
};

TEST_F(TraySync, BeforeTheIconExistsOnlyTheStateIsKept) {
  request_tray_sync(app, TrayIconState::recording);
  {
    auto lock = state->lock();
    EXPECT_FALSE(state->pending);
    // The request is still numbered although nothing was gathered or posted.
    EXPECT_EQ(state->request_counter, 1u);
    EXPECT_EQ(state->icon_state, TrayIconState::recording);
  }
  EXPECT_EQ(app.queued(), 0u);
  add_host();
  // This call names no icon state, so the recording icon below can only come from the state that
  // was kept earlier.
  sync_tray(app);
  app.run_main_thread();
  EXPECT_EQ(host->icon.filename(), "tray_recording.png");
  bool has_cancel = false;
  for (const auto& e : host->menu()) has_cancel |= e.id == "cancel";
  EXPECT_TRUE(has_cancel);  // the busy layout
  EXPECT_EQ(host->tooltip, "Orvak v0.1.6");
}

// The shell registers its tray host before it makes the icon: a sync in between keeps only
// the state, as before any host, and touches no icon that is not there.
TEST_F(TraySync, ARegisteredHostWithoutItsIconIsNotSynced) {
  // The host is present but reports no icon, which has to be treated like having no host at all.
  host->icon_exists = false;
  add_host();
  test::LogCapture logs;
  request_tray_sync(app, TrayIconState::recording);
  EXPECT_EQ(app.queued(), 0u);
  {
    auto lock = state->lock();
    EXPECT_FALSE(state->pending);
    EXPECT_EQ(state->icon_state, TrayIconState::recording);
  }
  host->icon_exists = true;
  sync_tray(app);
  app.run_main_thread();
  EXPECT_EQ(host->icon.filename(), "tray_recording.png");
  // A call on the absent icon would have shown up as a logged failure, even though the later sync
  // succeeds.
  EXPECT_EQ(count_prefix(logs, "Failed to set tray"), 0);
}

TEST_F(TraySync, TenSyncsWhileTheMainThreadIsBusyPostOneApply) {
  add_host();
  // Nine syncs and one request take the numbers 1 to 10. The first posts an apply, and the others
  // only replace the snapshot it will install, so the apply shows the last one: transcribing.
  for (int i = 0; i < 9; ++i) sync_tray(app);
  request_tray_sync(app, TrayIconState::transcribing);
  EXPECT_EQ(app.queued(), 1u);
  app.run_main_thread();
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"icon tray_transcribing.png", "menu", "tooltip Orvak v0.1.6"}));
  auto lock = state->lock();
  EXPECT_EQ(state->latest_request, 10u);
  // Cleared by the apply; if it stayed set, later syncs would count on an apply that is no longer
  // queued.
  EXPECT_FALSE(state->apply_pending);
}

TEST_F(TraySync, ASupersededRequestIsDropped) {
  add_host();
  {
    // A later request has already stored its snapshot.
    auto lock = state->lock();
    // The counter is still at 0, so the next sync becomes request 1. Being older than 5, it must
    // not overwrite the newer snapshot, and it posts no apply.
    state->latest_request = 5;
  }
  test::LogCapture logs;
  sync_tray(app);
  EXPECT_EQ(app.queued(), 0u);
  EXPECT_TRUE(logs.contains("tray sync: request 1 superseded by 5"));
  auto lock = state->lock();
  EXPECT_FALSE(state->pending);
}

TEST_F(TraySync, AnApplyTouchesOnlyWhatChanged) {
  add_host();
  sync_tray(app);
  app.run_main_thread();
  // Forgets the calls of the first install, which touches everything, so that only later
  // differences are counted.
  host->clear();
  test::LogCapture logs;
  sync_tray(app);
  app.run_main_thread();
  EXPECT_TRUE(host->calls().empty());
  EXPECT_TRUE(logs.contains("tray apply: nothing changed"));

  // A light desktop gets the icon whose name ends in "_dark".
  host->light = true;  // the theme alone: the icon only
  sync_tray(app);
  app.run_main_thread();
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"icon tray_idle_dark.png"}));
  // Only the start of the line is compared, because the measured duration follows it.
  EXPECT_TRUE(0 < count_prefix(logs, "tray apply: icon=resources/tray_idle_dark.png menu=unchanged busy=false took="));

  host->clear();
  write_language("fr");  // the language alone: the menu only
  sync_tray(app);
  app.run_main_thread();
  // The tooltip is set again along with the menu even though its text is the same.
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"menu", "tooltip Orvak v0.1.6"}));
  EXPECT_TRUE(0 < count_prefix(logs, "tray apply: icon=unchanged menu=rebuilt busy=false took="));
}

TEST_F(TraySync, AMissingIconIsReportedAndTheMenuStillFollows) {
  add_host();
  sync_tray(app);
  app.run_main_thread();
  // The recording icon has not been used yet, so no loaded copy can stand in for the file.
  fs::remove(dir / "root" / "resources" / "tray_recording.png");
  host->clear();
  test::LogCapture logs;
  // Two rounds show that the two halves are tracked apart: the icon failed, so it is tried and
  // reported again, while the menu was installed in the first round and is unchanged in the
  // second.
  for (int i = 0; i < 2; ++i) {
    request_tray_sync(app, TrayIconState::recording);
    app.run_main_thread();
  }
  EXPECT_EQ(count_prefix(logs, "Failed to load tray icon 'resources/tray_recording.png': resource path `"), 2);
  EXPECT_EQ(logs.count("Tray icon 'resources/tray_recording.png' is not loaded"), 2);
  EXPECT_EQ(host->count("menu"), 1);  // busy layout, installed once
  EXPECT_EQ(host->count("icon tray_recording.png"), 0);
}

TEST_F(TraySync, TheIconIsReadOnce) {
  add_host();
  sync_tray(app);
  app.run_main_thread();
  // The idle icon was loaded by the first apply. The change of language forces another one, which
  // must manage without the file.
  fs::remove(dir / "root" / "resources" / "tray_idle.png");
  host->clear();
  write_language("de");
  test::LogCapture logs;
  sync_tray(app);
  app.run_main_thread();
  EXPECT_EQ(count_prefix(logs, "Failed to load tray icon"), 0);
}

struct PreviewCase {
  // Two layers: the outer one fails when the history cannot be read, the inner one is empty when
  // there is no entry. Both end as no preview, as does a text that is blank.
  Result<std::optional<std::string>> latest;
  std::optional<std::string> preview;
};
TEST_F(TraySync, SnapshotPreviewFromTheHistory) {
  add_host();
  const std::vector<PreviewCase> cases = {
      {std::optional<std::string>("  hello\n world  "), "hello world"},
      {std::optional<std::string>(std::string(40, 'w')), std::string(32, 'w') + "…"},
      {std::optional<std::string>(""), std::nullopt},     // a present but empty post-processed text
      {std::optional<std::string>("   "), std::nullopt},  // nothing left after collapsing
      {std::optional<std::string>(), std::nullopt},       // no entry
      {fail("database is locked"), std::nullopt},
  };
  for (const auto& c : cases) {
    history->text = c.latest;
    // The snapshot is gathered directly, so nothing has to run on the main thread. The preview is
    // cut at 32 characters: 40 times "w" becomes 32 and "…".
    EXPECT_EQ(collect_tray_snapshot(app, TrayIconState::idle).menu.last_transcript_preview, c.preview);
  }
}

TEST_F(TraySync, SnapshotFromSettingsWithoutNotetaker) {
  add_host();
  auto s = settings::get_settings(app);
  s.selected_model = "m";
  s.update_checks_enabled = false;
  settings::write_settings(app, s);
  // No notetaker is registered with the app, so its meetings, notes and recording flag must come
  // out empty instead of failing the snapshot. Transcribing counts as busy, just as recording
  // does.
  TraySnapshot snap = collect_tray_snapshot(app, TrayIconState::transcribing);
  EXPECT_EQ(snap.icon_name, "resources/tray_transcribing.png");
  EXPECT_TRUE(snap.menu.busy);
  EXPECT_EQ(snap.menu.selected_model, "m");
  EXPECT_FALSE(snap.menu.update_checks_enabled);
  EXPECT_TRUE(snap.menu.upcoming_meetings.empty());
  EXPECT_TRUE(snap.menu.recent_notes.empty());
  EXPECT_FALSE(snap.menu.notetaker_recording);
}

// The flag says whether the desktop is light, and true selects the "_dark" file.
TEST(TrayIconName, SixNames) {
  EXPECT_STREQ(tray_icon_name(TrayIconState::idle, false), "resources/tray_idle.png");
  EXPECT_STREQ(tray_icon_name(TrayIconState::idle, true), "resources/tray_idle_dark.png");
  EXPECT_STREQ(tray_icon_name(TrayIconState::recording, false), "resources/tray_recording.png");
  EXPECT_STREQ(tray_icon_name(TrayIconState::recording, true), "resources/tray_recording_dark.png");
  EXPECT_STREQ(tray_icon_name(TrayIconState::transcribing, false), "resources/tray_transcribing.png");
  EXPECT_STREQ(tray_icon_name(TrayIconState::transcribing, true), "resources/tray_transcribing_dark.png");
}

}  // namespace
}  // namespace orvak::tray
