// cancel_download, delete_model and rescan_local_models through their handlers: the unload
// and cleared selection before a deletion, the rescan's one-at-a-time rule and failing job on
// the blocking pool, and cancellation of real transfers from the fake hub with their resume.

#include "commands/models/manage_models.h"

#include <future>
#include <latch>
#include <set>
#include <stdexcept>

#include "commands/models/download_model.h"
#include "commands/models/selection.h"
#include "managers/model/hub_ranges.h"
#include "tests/commands_models/models_fixture.h"
#include "tests/support/background.h"
#include "tests/support/fake_hub.h"
#include "tests/support/standin_engine.h"

using namespace orvak::commands::models;
using namespace orvak::commands::models::test;
using orvak::test::FakeHub;
using orvak::test::read_file;
using orvak::test::wait_until;
using orvak::test::write_file;

namespace {

[[maybe_unused]] const bool kStandin = orvak::test::use_standin_engine();

}  // namespace

// --- deletion ---

TEST_F(ModelsFixture, DeletingTheSelectedModelUnloadsAndClearsItFirst) {
  add_worker_model("good");
  add_worker_model("other");
  start();
  ASSERT_TRUE(set_active_model(app, "good"));
  // A loaded model that is not selected is not unloaded.
  ASSERT_TRUE(delete_model(app, *models, *transcription, "other"));
  EXPECT_EQ(transcription->current_model_id(), "good");
  EXPECT_EQ(stored().selected_model, "good");

  app.clear_events();
  ASSERT_TRUE(delete_model(app, *models, *transcription, "good"));
  EXPECT_EQ(transcription->current_model_id(), std::nullopt);
  EXPECT_EQ(stored().selected_model, "");
  EXPECT_TRUE(stored().onboarding_completed);  // only the selection changes
  EXPECT_FALSE(fs::exists(models_dir() / "good.bin"));
  EXPECT_FALSE(models->get_model_info("good"));  // a custom model leaves the registry
  EXPECT_EQ(model_state_types(), (std::vector<std::string>{"unloaded"}));
  ASSERT_EQ(app.events_named("model-deleted").size(), 1u);
  EXPECT_EQ(app.events_named("model-deleted")[0].payload_json, "\"good\"");
}

TEST_F(ModelsFixture, TheSelectionStaysClearedWhenTheRemovalFails) {
  add_worker_model("good");
  start();
  ASSERT_TRUE(set_active_model(app, "good"));
  // The file becomes a folder with content: its removal fails, also for root.
  fs::remove(models_dir() / "good.bin");
  write_file(models_dir() / "good.bin" / "inside", "x");
  auto deleted = delete_model(app, *models, *transcription, "good");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), std::error_code(ENOTEMPTY, std::generic_category()).message());
  EXPECT_EQ(transcription->current_model_id(), std::nullopt);
  EXPECT_EQ(stored().selected_model, "");
  EXPECT_TRUE(app.events_named("model-deleted").empty());
  EXPECT_TRUE(models->get_model_info("good"));
}

TEST_F(ModelsFixture, AFailedUnloadDeletesNothing) {
  add_worker_model("good");
  start();
  ASSERT_TRUE(set_active_model(app, "good"));
  runtime->stop(std::chrono::seconds(5));  // the blocking pool takes no more jobs
  auto deleted = delete_model(app, *models, *transcription, "good");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Failed to unload model: the async runtime has stopped");
  EXPECT_EQ(stored().selected_model, "good");
  EXPECT_TRUE(fs::exists(models_dir() / "good.bin"));
  EXPECT_EQ(transcription->current_model_id(), "good");
}

TEST_F(ModelsFixture, DeletingAnUnknownModelFails) {
  start();
  auto deleted = delete_model(app, *models, *transcription, "no-such-model");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Model not found: no-such-model");
}

// --- rescan ---

namespace {

// The settings reader of the model manager, which the rescan calls last while it holds its
// flag: it can hold the rescan there, or fail.
struct SettingsHook {
  std::atomic<bool> hold{false};
  std::atomic<bool> fail{false};
  std::atomic<int> entered{0};
  std::latch release{1};
  mm::SettingsAccess access() {
    return {[this] {
              if (fail) throw std::runtime_error("settings store unreadable");
              if (hold) {
                ++entered;
                release.wait();
              }
              return mm::SelectionSettings{};
            },
            [](const std::string&) {}};
  }
};

}  // namespace

TEST_F(ModelsFixture, TwoRescansAtOnceGiveOneEvent) {
  SettingsHook hook;
  mm::ModelManagerOptions o;
  o.settings = hook.access();
  start(std::move(o), false);
  add_worker_model("late");
  hook.hold = true;
  auto first = orvak::test::run_in_background(
      "the first rescan", [&] { return rescan_local_models(app, *models); },
      [&] { if (!hook.release.try_wait()) hook.release.count_down(); });
  ASSERT_TRUE(wait_until([&] { return hook.entered.load() == 1; }));
  EXPECT_TRUE(rescan_local_models(app, *models));  // returns at once
  EXPECT_TRUE(logs.contains("Model rescan already in progress; skipping"));
  EXPECT_TRUE(app.events_named("models-updated").empty());
  hook.release.count_down();
  ASSERT_TRUE(first.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(app.events_named("models-updated").size(), 1u);
  EXPECT_TRUE(logs.contains("Model rescan discovered 1 new model(s)"));
  EXPECT_TRUE(models->get_model_info("late"));
}

TEST_F(ModelsFixture, AFailingRescanJobIsTheCommandsErrorAndLeavesTheFlagCleared) {
  SettingsHook hook;
  mm::ModelManagerOptions o;
  o.settings = hook.access();
  start(std::move(o), false);
  hook.fail = true;
  auto r = rescan_local_models(app, *models);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rescan task panicked: settings store unreadable");
  EXPECT_FALSE(models->rescan_in_progress()->load());
  EXPECT_TRUE(app.events_named("models-updated").empty());
  hook.fail = false;
  EXPECT_TRUE(rescan_local_models(app, *models));
  EXPECT_EQ(app.events_named("models-updated").size(), 1u);
}

// --- cancellation of real transfers ---

namespace {

struct TransferFixture : ModelsFixture {
  FakeHub hub;
  orvak::test::ScopedEnv endpoint{orvak::test::EnvOverrides{{"HF_ENDPOINT", hub.url()}}};

  TransferFixture() { start({}, false); }
  bool token_registered(const std::string& id) const {
    std::lock_guard lock(*models->cancel_tokens_mutex());
    return models->cancel_tokens()->count(id) > 0;
  }
  // A test that leaves the download running cancels it.
  orvak::test::Background<orvak::Status<>> start_download(const std::string& id) {
    return orvak::test::run_in_background(
        "the download of " + id, [this, id] { return download_model(app, *models, id); },
        [this, id] { models->cancel_download(id); });
  }
  void expect_cancelled(orvak::test::Background<orvak::Status<>>& running, const std::string& id) {
    ASSERT_TRUE(running.wait_for(std::chrono::seconds(30)));
    auto r = running.get();
    EXPECT_TRUE(r) << r.error();  // null to the front end
    EXPECT_TRUE(app.events_named("model-download-failed").empty());
    EXPECT_TRUE(app.events_named("model-download-complete").empty());
    EXPECT_FALSE(models->get_model_info(id)->is_downloading);
    EXPECT_FALSE(token_registered(id));
    auto cancelled = app.events_named("model-download-cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].payload_json, nlohmann::json(id).dump());
  }
};

}  // namespace

TEST_F(TransferFixture, CancelDuringAUrlTransferKeepsThePartialForTheResume) {
  hub.serve({{"path", "/m.bin"}, {"size", 100'000}, {"seed", 61}, {"faults", {{"stall_after", 10'000}, {"stall_seconds", 60}}}});
  mm::ModelInfo m;
  m.id = "url-model";
  m.name = "URL model";
  m.filename = "url-model.bin";
  m.source = mm::UrlSource{hub.url("/m.bin"), std::nullopt};
  models->merge_new({{m.id, m}});
  fs::path partial = models_dir() / (m.filename + ".partial");
  auto running = start_download(m.id);
  ASSERT_TRUE(wait_until([&] { return fs::exists(partial) && fs::file_size(partial) == 10'000; }));
  cancel_download(*models, m.id);
  expect_cancelled(running, m.id);
  EXPECT_EQ(fs::file_size(partial), 10'000u);

  hub.serve({{"path", "/m.bin"}, {"size", 100'000}, {"seed", 61}});
  hub.reset_log();
  ASSERT_TRUE(download_model(app, *models, m.id));
  auto gets = hub.gets("/m.bin");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=10000-");
  EXPECT_EQ(read_file(models_dir() / m.filename), FakeHub::body(100'000, 61));
  EXPECT_TRUE(models->get_model_info(m.id)->is_downloaded);
}

TEST_F(TransferFixture, CancelDuringAHubTransferKeepsTheFinishedRangesForTheResume) {
  const std::string repo = "owner/big";
  const std::string path = "/" + repo + "/resolve/main/model.bin";
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  const std::uint64_t size = 12'000'000;  // two ranges: the first stalls, the second finishes
  hub.serve_hub_file(repo, "main", "model.bin", size, 62, commit, "etag-big",
                     {{"faults", {{"stall_after", 5'000'000}, {"stall_seconds", 60}}}});
  mm::ModelInfo m;
  m.id = "owner/big/model.bin";
  m.name = "hub model";
  m.filename = "model.bin";
  m.source = mm::HuggingFaceSource{repo, "main"};
  m.size_mb = 500;  // the catalog's figure, far from the hub's
  models->merge_new({{m.id, m}});
  fs::path blobs = dir / "hf" / "hub" / "models--owner--big" / "blobs";
  auto running = start_download(m.id);
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return fs::exists(blobs / "etag-big.orvak-ranges", ec) &&
           read_file(blobs / "etag-big.orvak-ranges").find("\n1\n") != std::string::npos;
  }, std::chrono::seconds(60)));
  cancel_download(*models, m.id);
  expect_cancelled(running, m.id);
  EXPECT_TRUE(fs::exists(blobs / "etag-big.orvak-partial"));
  // What of the stalled first range had arrived is kept too.
  auto kept = mm::HubRangeMap::read(blobs / "etag-big.orvak-ranges");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->done, std::set<std::uint64_t>{1});
  const std::uint64_t from = kept->part.count(0) ? kept->part.at(0) : 0;
  EXPECT_LE(from, 5'000'000u);
  // The list (as after a restart) gives the partial's share of the size the hub gave.
  models->update_download_status();
  EXPECT_EQ(models->get_model_info(m.id)->partial_size, 2'000'000u + from);
  EXPECT_EQ(models->get_model_info(m.id)->size_mb, 12u);  // 12,000,000 bytes, rounded up to whole MB

  hub.serve_hub_file(repo, "main", "model.bin", size, 62, commit, "etag-big");
  hub.reset_log();
  ASSERT_TRUE(download_model(app, *models, m.id));
  auto gets = hub.gets(path);
  ASSERT_FALSE(gets.empty());
  for (const auto& g : gets) {
    ASSERT_TRUE(g.range);
    // The finished second range is not fetched again, the first only from its first missing byte.
    EXPECT_EQ(*g.range, "bytes=" + std::to_string(from) + "-9999999");
  }
  auto entry = dir / "hf" / "hub" / "models--owner--big" / "snapshots" / commit / "model.bin";
  EXPECT_TRUE(read_file(entry) == FakeHub::body(size, 62));
  EXPECT_TRUE(models->get_model_info(m.id)->is_downloaded);
}
