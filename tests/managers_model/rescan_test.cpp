// The rescan on a real models folder and a private shared cache.

#include <gtest/gtest.h>

#include <stdexcept>

#include "managers/model/model_manager.h"
#include "tests/managers_model/model_env.h"
#include "tests/support/hub_layout.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak::managers::model;
using orvak::managers::model::test::Env;
using orvak::test::HubLayout;
using orvak::test::LogCapture;
using orvak::test::speech_gguf;
using orvak::test::write_file;

namespace fs = std::filesystem;

namespace {
// Forty hex digits, the form of a Git commit hash; the cache layout files a snapshot under it.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
}

// Runs the same checks for both places a model can turn up in: a loose file in the models folder,
// known by its stem, and a file in the shared cache, known by repository and file name.
TEST(ModelRescan, FindsAModelAddedAfterStartUp) {
  struct Case {
    std::string name;
    std::function<void(Env&, HubLayout&)> add;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"models folder", [](Env& env, HubLayout&) { write_file(env.models / "late-model.bin", "weights"); }, "late-model"},
      {"shared cache",
       [](Env&, HubLayout& hub) {
         // The ref ties the branch "main" to the commit under which the next line puts the file.
         hub.ref("someone/asr", "main", kCommit);
         hub.file("someone/asr", kCommit, "late.gguf", speech_gguf("whisper", "Late One"));
       },
       "someone/asr/late.gguf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case keeps the counts below at exactly one model and one event.
    Env env;
    HubLayout hub(env.home.hub());
    auto m = env.make();
    // Proves that start-up did not know the model, so finding it later is the work of the rescan.
    ASSERT_FALSE(m->get_model_info(c.id));
    c.add(env, hub);
    LogCapture logs;
    m->rescan_local_models();
    auto found = m->get_model_info(c.id);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_downloaded);
    EXPECT_TRUE(env.has_message(logs, "Model rescan discovered 1 new model(s)"));
    // An assertion that stops the test, because the next line indexes the first event.
    ASSERT_EQ(env.app.events_named("models-updated").size(), 1u);
    EXPECT_EQ(env.app.events_named("models-updated")[0].payload_json, "null");
    EXPECT_FALSE(m->rescan_in_progress()->load());
  }
}

TEST(ModelRescan, NothingNewStillRefreshesReselectsAndSendsTheEvent) {
  Env env;
  write_file(env.models / "kept.bin", "weights");
  env.settings.value.onboarding_completed = true;
  auto m = env.make();
  EXPECT_EQ(env.settings.value.selected_model, "kept");  // chosen by start-up
  // The selected file goes away behind the manager's back; a stale partial appears.
  fs::remove(env.models / "kept.bin");
  // The partial file belongs to the known model "small", and its 2048 bytes must show up as that
  // record's partial size.
  write_file(env.models / "ggml-small.bin.partial", std::string(2048, 'x'));
  // Selects a model of which only a partial exists, so the rescan has to clear the choice.
  env.settings.value.selected_model = "small";
  LogCapture logs;
  m->rescan_local_models();
  EXPECT_FALSE(m->get_model_info("kept"));  // a vanished custom model leaves on the refresh
  EXPECT_EQ(m->get_model_info("small")->partial_size, 2048u);
  EXPECT_EQ(env.settings.value.selected_model, "");  // the selection is checked again
  EXPECT_TRUE(logs.contains("Selected model 'small' is not available on disk; clearing selection"));
  EXPECT_FALSE(logs.contains("Model rescan discovered"));
  // The event does not depend on a discovery: sizes and the selection changed here although no
  // model was added.
  EXPECT_EQ(env.app.events_named("models-updated").size(), 1u);
}

TEST(ModelRescan, LiveEntriesAreNotOverwritten) {
  Env env;
  write_file(env.models / "kept.bin", "weights");
  auto m = env.make();
  // The file on disk knows nothing of this name, so it survives only if merging leaves ids that
  // are already registered alone.
  m->update_model("kept", [](ModelInfo& i) { i.name = "Renamed by the user"; });
  m->rescan_local_models();
  EXPECT_EQ(m->get_model_info("kept")->name, "Renamed by the user");
}

TEST(ModelRescan, UnlistableModelsFolderWarnsAndStillCompletes) {
  Env env;
  HubLayout hub(env.home.hub());
  auto m = env.make();
  // A plain file where the folder was: listing fails, also for root.
  fs::remove_all(env.models);
  write_file(env.models, "not a folder");
  hub.ref("someone/asr", "main", kCommit);
  hub.file("someone/asr", kCommit, "late.gguf", speech_gguf("whisper"));
  LogCapture logs;
  m->rescan_local_models();
  // The system's own text for ENOTDIR is looked up instead of spelled out, as its wording differs
  // between C libraries.
  EXPECT_TRUE(logs.contains("Rescan: failed to discover custom models: " +
                            std::error_code(ENOTDIR, std::generic_category()).message()));
  EXPECT_TRUE(m->get_model_info("someone/asr/late.gguf"));  // the cache is still searched
  EXPECT_EQ(env.app.events_named("models-updated").size(), 1u);
}

TEST(ModelRescan, MissingModelsFolderIsNoFailure) {
  Env env;
  auto m = env.make();
  // Unlike a folder that cannot be listed, an absent one counts as having no custom models, so no
  // warning is due.
  fs::remove_all(env.models);
  LogCapture logs;
  m->rescan_local_models();
  EXPECT_FALSE(logs.contains("Rescan: failed to discover custom models"));
  EXPECT_EQ(env.app.events_named("models-updated").size(), 1u);
}

TEST(ModelRescan, AFailingJobClearsTheFlagAndSendsNothing) {
  Env env;
  // Captured by reference, so the test can switch the settings read between working and throwing.
  // It stays false until the manager exists, which keeps start-up out of the failure.
  bool broken = false;
  SettingsAccess access{[&] {
                          if (broken) throw std::runtime_error("settings store unreadable");
                          return SelectionSettings{};
                        },
                        [](const std::string&) {}};
  auto m = env.make(access);
  write_file(env.models / "late-model.bin", "weights");
  broken = true;
  EXPECT_THROW(m->rescan_local_models(), std::runtime_error);
  // The flag has to be cleared on the way out of an exception too; left set, it would make every
  // later rescan return as already in progress.
  EXPECT_FALSE(m->rescan_in_progress()->load());
  EXPECT_TRUE(m->get_model_info("late-model"));  // what was merged before the failure stays
  EXPECT_TRUE(env.app.events_named("models-updated").empty());
  broken = false;
  // The same manager recovers once the settings can be read, and this run sends the single event
  // counted below.
  m->rescan_local_models();
  EXPECT_EQ(env.app.events_named("models-updated").size(), 1u);
}

TEST(ModelRescan, ARequestDuringARescanReturnsAtOnce) {
  Env env;
  auto m = env.make();
  m->rescan_in_progress()->store(true);  // as a running rescan holds it
  LogCapture logs;
  m->rescan_local_models();
  EXPECT_TRUE(logs.contains("Model rescan already in progress; skipping"));
  EXPECT_TRUE(env.app.events_named("models-updated").empty());
  // A skipped request must not clear a flag it did not set, or a third request could start beside
  // the running rescan.
  EXPECT_TRUE(m->rescan_in_progress()->load());  // still the running one's
}
