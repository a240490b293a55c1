/*
 * Runs a model manager on a private data folder and checks what it finds on disk, what it records
 * and which model it selects. A test usually places files first and then creates the manager,
 * since creation itself copies resources, moves old files, seeds the catalog, scans the folders
 * and picks a model. Later changes to the disk or to the shared token and extraction maps take
 * effect through update_download_status, so tests call it before looking at the records. Settings
 * live in Env and count their writes, while log captures and app events show the side effects.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/catalog.h"
#include "managers/model/model_manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/managers_model/model_env.h"
#include "tests/support/hub_layout.h"
#include "tests/support/gguf_writer.h"
#include "tests/support/log_capture.h"

using namespace orvak::managers::model;
using orvak::test::HubLayout;
using orvak::test::IsolatedHome;
using orvak::test::touch;
using orvak::test::write_file;
using orvak::test::LogCapture;

namespace fs = std::filesystem;

using orvak::managers::model::test::Env;

TEST(ModelManagerCreate, FreshFolderHoldsBuiltinsPresetsAndCatalog) {
  Env env;
  // The capture must exist before make(), because the seeding message is logged during creation.
  LogCapture logs;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  EXPECT_TRUE(fs::is_directory(env.models));
  auto list = mm->get_available_models();
  // The built-in and preset counts are fixed numbers, but the catalog part follows
  // catalog_entries(). The log text below has 69 written out, so a catalog change needs an edit
  // there and not here.
  EXPECT_EQ(list.size(), 16u + 2u + orvak::catalog::catalog_entries().size());
  for (auto& m : list) EXPECT_FALSE(m.is_downloaded) << m.id;
  EXPECT_TRUE(env.has_message(logs, "Seeded 69 catalog model(s) into the registry"));
  EXPECT_EQ(list[0].id, "orvak-hinglish-fast");
  EXPECT_EQ(list[2].id, "orvak-hinglish-accurate");
  auto small = mm->get_model_info("small");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->filename, "ggml-small.bin");
  EXPECT_EQ(small->supported_languages.size(), 100u);
  EXPECT_FALSE(mm->get_model_info("nope"));
}

// The id of the first catalog entry is taken beforehand. Seeding must leave that record alone and
// count just the entries it added, one fewer than the catalog holds.
TEST(ModelManagerCreate, CatalogSeedingSkipsTakenIds) {
  ModelRegistry reg;
  auto first = orvak::catalog::catalog_entries().front();
  ModelInfo mine;
  mine.id = first.id;
  mine.name = "mine";
  reg[mine.id] = mine;
  EXPECT_EQ(seed_catalog_models(reg), orvak::catalog::catalog_entries().size() - 1);
  EXPECT_EQ(reg[first.id].name, "mine");
}

TEST(ModelManagerCreate, ResourceCopyNeverOverwrites) {
  Env env;
  // Bundled models are looked up under resources/models inside the resource folder, hence the
  // doubled name in the path.
  write_file(env.resources / "resources" / "models" / "ggml-small.bin", "bundled");
  {
    auto mm = env.make();
    ASSERT_TRUE(mm);
    EXPECT_TRUE(mm->get_model_info("small")->is_downloaded);
  }
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // second manager starts.
  std::ofstream(env.models / "ggml-small.bin") << "user's own";
  auto again = env.make();
  std::ifstream in(env.models / "ggml-small.bin");
  // The extra parentheses around the first iterator are needed; without them the line would
  // declare a function named content.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "user's own");
}

// The single old file becomes model.int8.onnx in a folder of its own, with the vocabulary copied
// beside it from the resources. The old partial download is deleted, not moved, and the model
// counts as downloaded in the same start.
TEST(ModelManagerCreate, GigaAmMovesIntoItsFolder) {
  Env env;
  write_file(env.models / "giga-am-v3.int8.onnx", "onnx");
  write_file(env.models / "giga-am-v3.int8.onnx.partial", "p");
  write_file(env.resources / "resources" / "models" / "gigaam_vocab.txt", "vocab");
  auto mm = env.make();
  ASSERT_TRUE(mm);
  EXPECT_TRUE(fs::exists(env.models / "giga-am-v3-int8" / "model.int8.onnx"));
  EXPECT_TRUE(fs::exists(env.models / "giga-am-v3-int8" / "vocab.txt"));
  EXPECT_FALSE(fs::exists(env.models / "giga-am-v3.int8.onnx"));
  EXPECT_FALSE(fs::exists(env.models / "giga-am-v3.int8.onnx.partial"));
  EXPECT_TRUE(mm->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
}

// An existing target folder stops the move, so the old file stays and creation succeeds even
// though no vocabulary is available. Without that folder the move is attempted, and the missing
// vocabulary makes creation fail with an error and no manager.
TEST(ModelManagerCreate, GigaAmLeftAloneWhenFolderExistsAndFailsWithoutVocab) {
  Env env;
  write_file(env.models / "giga-am-v3.int8.onnx", "onnx");
  fs::create_directories(env.models / "giga-am-v3-int8");
  ASSERT_TRUE(env.make());
  EXPECT_TRUE(fs::exists(env.models / "giga-am-v3.int8.onnx"));

  Env bare;
  write_file(bare.models / "giga-am-v3.int8.onnx", "onnx");
  ModelManagerOptions o;  // no resource folder known, and no vocabulary there either
  o.resource_dir = bare.home.dir() / "no-resources";
  auto r = ModelManager::create(bare.app, o);
  EXPECT_FALSE(r.manager);
  EXPECT_FALSE(r.error.empty());
}

TEST(ModelManagerCreate, PortableDataFolderReplacesTheShellsFolder) {
  Env env;
  ModelManagerOptions o;
  o.portable_data_dir = env.home.dir() / "portable";
  auto r = ModelManager::create(env.app, o);
  ASSERT_TRUE(r.manager) << r.error;
  EXPECT_EQ(r.manager->models_dir(), env.home.dir() / "portable" / "models");
}

// The states are set up after creation, because creation runs its own scan and would already have
// dealt with them. One refresh then has to sort out the whole table.
TEST(DownloadStatus, TableOfDiskStates) {
  Env env;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  // Directory model whose file is a plain file: not downloaded.
  touch(env.models / "moonshine-base");
  // Single-file model whose file is a folder: downloaded.
  fs::create_directories(env.models / "ggml-large-v3-turbo.bin");
  // Partial download of a running model.
  write_file(env.models / "ggml-medium-q5_0.bin.partial", std::string(1234, 'p'));
  (*mm->cancel_tokens())["medium"] = CancelToken();
  // A leftover unpacking folder, and one that is being unpacked right now.
  touch(env.models / "sense-voice-int8.extracting" / "a");
  touch(env.models / "canary-1b-v2.extracting" / "a");
  // Membership in this set is what tells a running extraction from a leftover one; the two
  // .extracting folders look alike on disk.
  mm->extracting_models()->insert("canary-1b-v2");
  // A catalog model whose file is in the models folder only.
  auto v3 = "tilvo-computer/parakeet-tdt-0.6b-v3-gguf/parakeet-tdt-0.6b-v3-Q8_0.gguf";
  touch(env.models / "parakeet-tdt-0.6b-v3-Q8_0.gguf");
  // No cancel token goes with this flag, so the refresh must treat it as stale and clear it.
  mm->update_model("small", [](ModelInfo& m) { m.is_downloading = true; });

  LogCapture logs;
  mm->update_download_status();
  EXPECT_FALSE(mm->get_model_info("moonshine-base")->is_downloaded);
  EXPECT_TRUE(mm->get_model_info("turbo")->is_downloaded);
  auto medium = mm->get_model_info("medium");
  EXPECT_FALSE(medium->is_downloaded);
  // A partial file and a cancel token do not turn the downloading flag on; the refresh reports
  // just the 1234 bytes as partial_size.
  EXPECT_FALSE(medium->is_downloading);
  EXPECT_EQ(medium->partial_size, 1234u);
  EXPECT_FALSE(mm->get_model_info("small")->is_downloading);
  EXPECT_FALSE(fs::exists(env.models / "sense-voice-int8.extracting"));
  EXPECT_TRUE(fs::exists(env.models / "canary-1b-v2.extracting"));
  EXPECT_TRUE(env.has_message(logs, "Cleaning up interrupted extraction for model: sense-voice-int8"));
  EXPECT_FALSE(env.has_message(logs, "Cleaning up interrupted extraction for model: canary-1b-v2"));
  EXPECT_TRUE(mm->get_model_info(v3)->is_downloaded);
}

TEST(DownloadStatus, SharedCacheAndVanishedRecords) {
  Env env;
  HubLayout hub(env.home.hub());
  // Ids of hub models are the repository and the file name joined by a slash. The Q8_0 file
  // belongs to a catalog row, while the Q4_K_M record exists because the scan found it in the
  // cache.
  const std::string repo = "tilvo-computer/parakeet-tdt-0.6b-v3-gguf";
  hub.ref(repo, "main", "c0ffee");
  hub.file(repo, "c0ffee", "parakeet-tdt-0.6b-v3-Q8_0.gguf", "d");
  auto q4 = hub.file(repo, "c0ffee", "parakeet-tdt-0.6b-v3-Q4_K_M.gguf", "d");
  touch(env.models / "mine.bin");
  touch(env.models / "running.gguf");
  auto mm = env.make();
  ASSERT_TRUE(mm);
  std::string def = repo + "/parakeet-tdt-0.6b-v3-Q8_0.gguf", non_def = repo + "/parakeet-tdt-0.6b-v3-Q4_K_M.gguf";
  EXPECT_TRUE(mm->get_model_info(def)->is_downloaded);
  EXPECT_TRUE(mm->get_model_info(non_def)->is_downloaded);
  EXPECT_TRUE(mm->get_model_info("mine")->is_custom);

  fs::remove(q4);
  fs::remove(env.models / "mine.bin");
  fs::remove(env.models / "running.gguf");
  // The cached Q8_0 file itself stays. Removing the ref is enough to make the model count as not
  // downloaded, since the snapshot is found through refs/main.
  fs::remove(hub.repo_dir(repo) / "refs" / "main");
  fs::remove(env.models / "ggml-small.bin");
  (*mm->cancel_tokens())["running"] = CancelToken();
  mm->update_download_status();
  // Records that came from a scan vanish with their files, while catalog and built-in rows stay
  // and merely lose the downloaded flag.
  EXPECT_FALSE(mm->get_model_info("mine"));
  EXPECT_FALSE(mm->get_model_info(non_def));
  ASSERT_TRUE(mm->get_model_info("running"));  // custom, but its download runs
  ASSERT_TRUE(mm->get_model_info(def));
  EXPECT_FALSE(mm->get_model_info(def)->is_downloaded);
  ASSERT_TRUE(mm->get_model_info("small"));
}

// Neither file is removed by the test, so the records change on the strength of the call alone.
TEST(MarkModelMissing, KeepsBuiltinsRemovesCustomIgnoresUnknown) {
  Env env;
  touch(env.models / "mine.bin");
  touch(env.models / "ggml-small.bin");
  auto mm = env.make();
  ASSERT_TRUE(mm);
  // Drops events from creation, so the count below covers just the three calls.
  env.app.clear_events();
  mm->mark_model_missing("small");
  EXPECT_FALSE(mm->get_model_info("small")->is_downloaded);
  mm->mark_model_missing("mine");
  EXPECT_FALSE(mm->get_model_info("mine"));
  mm->mark_model_missing("unknown");
  auto events = env.app.events_named("models-updated");
  // Three calls give two events: an unknown id changes nothing and announces nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_json, "null");
}

TEST(ApplyLoadedCapabilities, LanguagesSelectionAndPresets) {
  Env env;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  // With one language there is nothing to choose from, so language selection goes off.
  mm->apply_loaded_capabilities("small", true, false, true, {"en"});
  auto s = mm->get_model_info("small");
  EXPECT_TRUE(s->supports_streaming);
  EXPECT_FALSE(s->supports_translation);
  EXPECT_EQ(s->supported_languages, (std::vector<std::string>{"en"}));
  EXPECT_FALSE(s->supports_language_selection);
  // zh-Hans is reduced to zh, which makes the last entry a duplicate. The result keeps the order
  // of first appearance: zh, de.
  mm->apply_loaded_capabilities("small", false, true, false, {"zh-Hans", "de", "zh"});
  s = mm->get_model_info("small");
  EXPECT_EQ(s->supported_languages, (std::vector<std::string>{"zh", "de"}));
  EXPECT_TRUE(s->supports_language_selection);
  // An empty list means the loaded model reported no languages, and the two known ones are kept.
  mm->apply_loaded_capabilities("small", false, true, false, {});
  EXPECT_EQ(mm->get_model_info("small")->supported_languages.size(), 2u);
  // The preset keeps its own limits: translation stays off and Hindi stays its one language,
  // although the loaded model reports more.
  mm->apply_loaded_capabilities("orvak-hinglish-fast", true, true, true, {"en", "hi"});
  auto h = mm->get_model_info("orvak-hinglish-fast");
  EXPECT_FALSE(h->supports_translation);
  EXPECT_EQ(h->supported_languages, (std::vector<std::string>{"hi"}));
  // An unknown id must be harmless; there is no record to check afterwards.
  mm->apply_loaded_capabilities("missing", true, true, true, {"en"});
}

// The second settings value is the onboarding flag. Clearing the dead selection is the one write;
// picking a replacement waits until onboarding is done.
TEST(AutoSelect, ClearsAMissingSelectionEvenBeforeOnboarding) {
  Env env;
  env.settings.value = {"small", false};
  LogCapture logs;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  EXPECT_EQ(env.settings.value.selected_model, "");
  EXPECT_EQ(env.settings.writes, 1);
  EXPECT_TRUE(env.has_message(logs, "Selected model 'small' is not available on disk; clearing selection"));
  EXPECT_TRUE(env.has_message(logs, "Skipping model auto-selection until onboarding is complete"));
}

// Both files are in place before creation, so the choice between them rests on list order alone.
TEST(AutoSelect, PicksTheFirstDownloadedInListOrder) {
  Env env;
  env.settings.value = {"", true};
  touch(env.models / "ggml-small.bin");            // registry order: "small" sorts late in the list
  touch(env.models / "orvak-hinglish-fast-q8_0.gguf");  // ranked first in the list
  LogCapture logs;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  EXPECT_EQ(env.settings.value.selected_model, "orvak-hinglish-fast");
  EXPECT_TRUE(env.has_message(logs, "Auto-selecting model: orvak-hinglish-fast (Hinglish Fast)"));
  EXPECT_TRUE(env.has_message(logs, "Successfully auto-selected model: orvak-hinglish-fast"));
}

// A better ranked model on disk does not replace a selection that still works, and settings are
// not written when nothing changes. With no model on disk the selection stays empty, again without
// a write.
TEST(AutoSelect, KeepsAValidSelectionAndDoesNothingWithoutModels) {
  Env env;
  env.settings.value = {"small", true};
  touch(env.models / "ggml-small.bin");
  touch(env.models / "orvak-hinglish-fast-q8_0.gguf");
  ASSERT_TRUE(env.make());
  EXPECT_EQ(env.settings.value.selected_model, "small");
  EXPECT_EQ(env.settings.writes, 0);

  Env empty;
  empty.settings.value = {"", true};
  LogCapture logs;
  ASSERT_TRUE(empty.make());
  EXPECT_EQ(empty.settings.writes, 0);
  for (auto& r : logs.of(kModelLogTarget)) EXPECT_EQ(r.message.find("Auto-selecting"), std::string::npos);
}

TEST(ModelRegistryMerge, AddsOnlyNewIds) {
  Env env;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  // The snapshot is a copy, so the rename below does not reach the manager. Merging it back adds
  // brand-new, returns 1 and ignores the changed name, because small is already registered.
  ModelRegistry found = mm->snapshot();
  found["small"].name = "changed";
  found["brand-new"].id = "brand-new";
  EXPECT_EQ(mm->merge_new(found), 1u);
  EXPECT_EQ(mm->get_model_info("small")->name, "Whisper Small");
}

TEST(AutoSelect, WritesTheApplicationSettingsStore) {
  Env env;
  auto s = orvak::settings::get_settings(env.app);
  s.onboarding_completed = true;
  s.selected_model = "";
  orvak::settings::write_settings(env.app, s);
  touch(env.models / "ggml-small.bin");
  // No settings access is given here, so the manager falls back to the application's own store.
  // The selection is saved there without a settings-changed event.
  ModelManagerOptions o;
  o.resource_dir = env.resources;
  auto r = ModelManager::create(env.app, o);
  ASSERT_TRUE(r.manager) << r.error;
  EXPECT_EQ(orvak::settings::get_settings(env.app).selected_model, "small");
  EXPECT_TRUE(env.app.events_named("settings-changed").empty());
}

// One manager answers both times: false with an empty folder, true once the file is there and the
// status has been refreshed.
TEST(ModelManagerStatus, AnyModelDownloadedFollowsTheDisk) {
  Env env;
  auto mm = env.make();
  ASSERT_TRUE(mm);
  EXPECT_FALSE(mm->any_model_downloaded());
  touch(env.models / "ggml-small.bin");
  mm->update_download_status();
  EXPECT_TRUE(mm->any_model_downloaded());
}
