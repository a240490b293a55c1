// The menu-click handler over a test history and a recording tray: what each id does and logs.
#include <gtest/gtest.h>

#include "app/tray_actions.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell_services/dialogs.h"
#include "shell/headless_app.h"
#include "tests/managers_transcription/fixture.h"
#include "tests/support/fake_tray_host.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using orvak::test::LogCapture;

using TestHistory = orvak::test::FakeTrayHistory;

class TrayActions : public ::testing::Test {
protected:
  void SetUp() override {
    app.manage<orvak::tray::TrayHost>(host);
    app.manage<orvak::tray::TrayHistory>(history);
  }
  orvak::test::TempDir dir;
  orvak::shell::HeadlessApp app{dir / "data"};
  std::shared_ptr<orvak::test::FakeTrayHost> host = std::make_shared<orvak::test::FakeTrayHost>();
  std::shared_ptr<TestHistory> history = std::make_shared<TestHistory>();
};

TEST_F(TrayActions, IdsWithoutAnActionDoNothing) {
  LogCapture logs;
  for (const char* id : {"version", "last_preview", "Quit", "model_select", "xquit", ""})
    orvak::app::handle_tray_menu_event(app, id);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(host->quits, 0);
}

TEST_F(TrayActions, QuitWithoutNotetakerEndsTheLoop) {
  orvak::app::handle_tray_menu_event(app, "quit");
  EXPECT_EQ(host->quits, 1);
}

// The person's answer to a question; the questions asked.
struct AnsweringDialogs final : orvak::shell_services::DialogService {
  void message(const std::string&, const std::string&, orvak::shell_services::MessageKind) override {}
  bool ask(const std::string&, const std::string& text, orvak::shell_services::MessageKind) override {
    asked.push_back(text);
    return answer;
  }
  bool confirm(const std::string&, const std::string&, orvak::shell_services::MessageKind) override { return false; }
  std::optional<std::vector<std::filesystem::path>> open(const orvak::shell_services::OpenOptions&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save(const orvak::shell_services::SaveOptions&) override { return std::nullopt; }
  bool answer = false;
  std::vector<std::string> asked;
};

TEST(TrayQuit, SettingsThatWouldBeLostAreAskedAboutFirst) {
  // A process of its own, as the full disk's child is forked.
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    const std::filesystem::path disk = dir / "small";
    const int code = orvak::test::on_small_disk(disk, "64k", [&] {
      // Full before any room could be held back for the settings.
      if (!orvak::test::fill_disk(disk / "filler")) return 2;
      orvak::shell::HeadlessApp app{disk / "data"};
      auto host = std::make_shared<orvak::test::FakeTrayHost>();
      auto dialogs = std::make_shared<AnsweringDialogs>();
      app.manage<orvak::tray::TrayHost>(host);
      app.manage<orvak::shell_services::DialogService>(dialogs);
      auto s = orvak::settings::get_settings(app);
      s.selected_model = "changed-on-a-full-disk";
      orvak::settings::write_settings(app, s);
      if (!orvak::test::wait_until([] { return orvak::settings::pending_changes_lost_at_end(); }, std::chrono::seconds(60)))
        return 3;
      orvak::app::handle_tray_menu_event(app, "quit");
      if (dialogs->asked.size() != 1 || dialogs->asked[0].find("Quit anyway?") == std::string::npos) return 4;
      if (host->quits != 0) return 5;  // "No": Orvak goes on
      dialogs->answer = true;
      orvak::app::handle_tray_menu_event(app, "quit");
      if (dialogs->asked.size() != 2 || host->quits != 1) return 6;
      // With room again the changes are written, and a quit has nothing to ask.
      std::filesystem::remove(disk / "filler");
      if (!orvak::test::wait_until([] { return !orvak::settings::pending_changes_lost_at_end(); }, std::chrono::seconds(60)))
        return 7;
      orvak::app::handle_tray_menu_event(app, "quit");
      if (dialogs->asked.size() != 2 || host->quits != 2) return 8;
      return 0;
    });
    if (code == orvak::test::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here to make a full disk";
    EXPECT_EQ(code, 0);
  });
}

TEST_F(TrayActions, ChoosingTheSelectedModelStartsNothing) {
  auto s = orvak::settings::get_settings(app);
  s.selected_model = "small";
  orvak::settings::write_settings(app, s);
  LogCapture logs;
  orvak::app::handle_tray_menu_event(app, "model_select:small");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(TrayActions, CopySkipsWhatCannotBeCopied) {
  struct Case {
    orvak::Result<std::optional<std::string>> latest;
    const char* log;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>(), "No completed transcription history entries available for tray copy."},
      {std::optional<std::string>(" \t\u3000"), "Last completed transcription is empty; skipping tray copy."},
      {std::optional<std::string>(""), "Last completed transcription is empty; skipping tray copy."},
      {orvak::fail("disk I/O error"), "Failed to fetch last completed transcription entry: disk I/O error"},
  };
  for (const auto& c : cases) {
    history->text = c.latest;
    LogCapture logs;
    orvak::app::handle_tray_menu_event(app, "copy_last_transcript");
    EXPECT_EQ(logs.count(c.log), 1) << c.log;
  }
}

TEST_F(TrayActions, AFailedPasteIsLogged) {
  // The headless shell has no clipboard to paste through.
  history->text = std::optional<std::string>("hello");
  LogCapture logs;
  orvak::app::handle_tray_menu_event(app, "paste_last_transcript");
  auto errors = logs.of("tilvo_app_lib::tray");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind("Failed to paste last transcript: ", 0), 0u) << errors[0].message;
  EXPECT_GT(errors[0].message.size(), std::string("Failed to paste last transcript: ").size());
}

TEST_F(TrayActions, PasteWithNothingToPasteLogsNothing) {
  LogCapture logs;
  for (auto latest : {orvak::Result<std::optional<std::string>>(std::optional<std::string>()),
                      orvak::Result<std::optional<std::string>>(std::optional<std::string>("")),
                      orvak::Result<std::optional<std::string>>(orvak::fail("locked"))}) {
    history->text = latest;
    orvak::app::handle_tray_menu_event(app, "paste_last_transcript");
  }
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace

TEST_F(TrayActions, ANoteItemOpensThatMeetingInTheMainWindow) {
  // The argument is taken byte for byte, an empty one included.
  for (const char* arg : {"m-42", ""}) {
    app.clear_events();
    orvak::app::handle_tray_menu_event(app, std::string("note:") + arg);
    auto opened = app.events_named("notetaker-open");
    ASSERT_EQ(opened.size(), 1u) << arg;
    EXPECT_EQ(opened[0].payload_json, "\"" + std::string(arg) + "\"");
  }
}

namespace {

// The tray's model actions over the real transcription manager and its engine worker.
class TrayModelActions : public orvak::managers::transcription::test::ManagerFixture {};

}  // namespace

TEST_F(TrayModelActions, UnloadThenChoosingTheSelectedModelLoadsItAgain) {
  add_worker_model("scripted", {{"arch", "whisper"}, {"runs", nlohmann::json::array()}});
  auto& m = start();
  register_service();
  app_.manage<orvak::managers::model::ModelManager>(models_);
  change_settings([](orvak::settings::AppSettings& s) { s.selected_model = "scripted"; });
  ASSERT_TRUE(m.load_model("scripted"));

  orvak::app::handle_tray_menu_event(app_, "unload_model");
  EXPECT_TRUE(orvak::test::wait_until([&] { return logs_.contains("Model unloaded via tray."); }));
  EXPECT_FALSE(m.is_model_loaded());
  orvak::app::handle_tray_menu_event(app_, "unload_model");
  EXPECT_EQ(logs_.count("No model is currently loaded."), 1);

  orvak::app::handle_tray_menu_event(app_, "model_select:scripted");
  ASSERT_TRUE(orvak::test::wait_until([&] { return logs_.contains("Model switched to scripted via tray."); }));
  EXPECT_TRUE(m.is_model_loaded());
  EXPECT_EQ(m.current_model_id(), "scripted");

  // Loaded and selected: choosing it once more starts nothing. Only the tray's own records
  // count: the worker may still be reporting the load it has just finished.
  logs_.clear();
  orvak::app::handle_tray_menu_event(app_, "model_select:scripted");
  for (const auto& r : logs_.of("tilvo_app_lib")) ADD_FAILURE() << "tray logged: " << r.message;
  // An empty id while a model is selected is a switch to no model: it fails on its own thread
  // and says so, and the loaded model stays.
  orvak::app::handle_tray_menu_event(app_, "model_select:");
  EXPECT_TRUE(orvak::test::wait_until(
      [&] { return logs_.contains("Failed to switch model via tray: Model not found: "); }));
  EXPECT_TRUE(m.is_model_loaded());
  EXPECT_EQ(m.current_model_id(), "scripted");
}
