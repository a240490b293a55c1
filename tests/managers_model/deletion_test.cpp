// Cancelling and deleting through the model manager, on real folders: the models folder and a
// shared cache that each case builds in the hub's layout with real symbolic links.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "managers/model/model_manager.h"
#include "tests/managers_model/model_env.h"
#include "tests/support/hub_layout.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

using namespace orvak::managers::model;
using orvak::managers::model::test::Env;
using orvak::test::HubLayout;
using orvak::test::LogCapture;
using orvak::test::write_file;

namespace fs = std::filesystem;

namespace {

const std::string kV3 = "tilvo-computer/parakeet-tdt-0.6b-v3-gguf";
// The catalog's default file and the other quantisation take different paths on deletion: the
// default removes its whole repository folder, the other one just its own link and blob.
const std::string kDefault = "parakeet-tdt-0.6b-v3-Q8_0.gguf";
const std::string kQuant = "parakeet-tdt-0.6b-v3-Q4_K_M.gguf";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kOlder = "fedcba9876543210fedcba9876543210fedcba98";

// What lies at a path itself, links not followed.
bool present(const fs::path& p) {
  // The error_code overload doesn't throw, and a dangling link still counts as present because the
  // link itself exists. A failure other than a missing path also counts as present, so a check
  // that something is gone can't pass because the path was unreadable.
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The first built-in model kept in the models folder (a direct address or none), a folder
// model or a file model.
ModelInfo url_model(const ModelManager& m, bool directory) {
  for (const auto& info : m.get_available_models()) {
    // The entry is returned as a copy. Tests that need its state after a change must ask the
    // manager again with get_model_info.
    if (!as_hugging_face(info.source) && info.is_directory == directory && !info.is_custom) return info;
  }
  // The fatal assertions need a function that returns void, so this records a failure and hands
  // back an empty entry. The test goes on, but is already marked as failed.
  ADD_FAILURE() << "no built-in URL model";
  return {};
}

// One row of the table below. arrange fills the manager pointer itself because the order matters:
// files that the manager should find while it is made must be written first, while names taken
// from its registry can be used only afterwards. The remaining fields state what deletion has to
// leave on disk, in the log and in the registry.
struct DeletionCase {
  std::string name;
  // Lays out the disk before the manager is made; returns the id to delete.
  std::function<std::string(Env&, HubLayout&, std::shared_ptr<ModelManager>&)> arrange;
  // Paths (relative to the data folder's parent) that must be gone, and that must stay.
  std::function<void(Env&, HubLayout&)> check;
  // Matched as parts of the captured lines, so a row can leave out paths that change from run to
  // run.
  std::vector<std::string> logged;      // info/debug lines that must appear
  std::vector<std::string> not_logged;  // lines that must not
  // False for the catalog's non-default quantisations: their entry exists because a copy was
  // found, so it goes with that copy. Built-in and default catalog entries stay and are just
  // marked as not downloaded.
  bool entry_stays = true;
  bool downloaded_after = false;  // still found (in the cache) after the deletion
  bool stale = false;             // nothing on disk: the "clearing stale entry" line
};

}  // namespace

// Each row lays out its own disk, deletes one model through the manager and then compares disk,
// log, registry and event. The log lines matter as much as the files, since they show which branch
// ran: model file, model folder, partial file, cache repository, or cache link with its blob.
TEST(ModelDeletion, TableOfStorageCases) {
  const std::vector<DeletionCase> cases = {
      {"URL file",
       [](Env& env, HubLayout&, std::shared_ptr<ModelManager>& m) {
         m = env.make();
         auto info = url_model(*m, false);
         // The file name comes from the registry, so the manager exists before the files do.
         // update_download_status then makes it look at the disk again; without that call the
         // entry would still describe the empty folder.
         write_file(env.models / info.filename, "weights");
         write_file(env.models / (info.filename + ".partial"), "half");
         m->update_download_status();
         return info.id;
       },
       [](Env& env, HubLayout&) { EXPECT_TRUE(fs::is_empty(env.models)); },
       {"Model file deleted successfully", "Partial file deleted successfully"},
       {"Model directory deleted successfully"}},
      {"URL folder",
       [](Env& env, HubLayout&, std::shared_ptr<ModelManager>& m) {
         m = env.make();
         auto info = url_model(*m, true);
         write_file(env.models / info.filename / "model.onnx", "weights");
         // A nested file makes sure that the folder is removed with everything below it, which a
         // plain removal of one directory could not do.
         write_file(env.models / info.filename / "nested" / "vocab.txt", "a b");
         m->update_download_status();
         return info.id;
       },
       [](Env& env, HubLayout&) { EXPECT_TRUE(fs::is_empty(env.models)); },
       {"Model directory deleted successfully"},
       {"Partial file deleted successfully"}},
      {"partial file only",
       [](Env& env, HubLayout&, std::shared_ptr<ModelManager>& m) {
         m = env.make();
         auto info = url_model(*m, true);
         // A download that was broken off leaves just this file. Deleting the model must count it
         // as something found, so the stale entry line must not appear.
         write_file(env.models / (info.filename + ".partial"), "half");
         m->update_download_status();
         return info.id;
       },
       [](Env& env, HubLayout&) { EXPECT_TRUE(fs::is_empty(env.models)); },
       {"Partial file deleted successfully"},
       {"Model directory deleted successfully", "Model file deleted successfully"}},
      {"neither file nor partial file",
       [](Env& env, HubLayout&, std::shared_ptr<ModelManager>& m) {
         m = env.make();
         // Nothing is written here: deletion still succeeds, the entry stays, and the log says
         // that a stale entry was cleared.
         return url_model(*m, false).id;
       },
       [](Env&, HubLayout&) {},
       {},
       {},
       true,
       false,
       true},
      {"hub default file: the repository folder goes with every quant and revision",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         // Two files at one commit and one at another share the repository folder. Deleting the
         // default file removes that folder as a whole, which is why no line about a single blob
         // may appear, and the second repository must not be touched.
         hub.ref(kV3, "main", kCommit);
         hub.file(kV3, kCommit, kDefault, "default");
         hub.file(kV3, kCommit, kQuant, "quant");
         hub.file(kV3, kOlder, kDefault, "older");
         hub.file("someone/other", kCommit, "x.gguf", "other");
         m = env.make();
         return kV3 + "/" + kDefault;
       },
       [](Env&, HubLayout& hub) {
         EXPECT_FALSE(present(hub.repo_dir(kV3)));
         EXPECT_TRUE(present(hub.repo_dir("someone/other") / "snapshots" / kCommit / "x.gguf"));
       },
       {},
       {"Deleting HF cache blob at: "}},
      {"non-default quant with a relative link: the link and its blob go",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref(kV3, "main", kCommit);
         // The layout helper numbers blobs in the order in which files are added, so swapping
         // these two lines would swap the blobs checked below.
         hub.file(kV3, kCommit, kDefault, "default");  // blob0
         hub.file(kV3, kCommit, kQuant, "quant");      // blob1
         m = env.make();
         return kV3 + "/" + kQuant;
       },
       [](Env&, HubLayout& hub) {
         auto repo = hub.repo_dir(kV3);
         EXPECT_FALSE(present(repo / "snapshots" / kCommit / kQuant));
         EXPECT_FALSE(present(repo / "blobs" / "blob1"));
         EXPECT_TRUE(present(repo / "snapshots" / kCommit / kDefault));
         EXPECT_TRUE(present(repo / "blobs" / "blob0"));
       },
       {"Deleting HF cache blob at: ", "Deleting HF cache file at: "},
       {"points outside its repository's blobs folder"},
       false},
      {"non-default quant with an absolute link out of the cache: only the link goes",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref(kV3, "main", kCommit);
         // The target lies outside the cache and stands for data that the cache does not own.
         // Deletion may remove the link that names it, but must not follow the link and remove the
         // file.
         write_file(env.home.dir() / "elsewhere" / "precious.bin", "not the cache's");
         auto link = hub.repo_dir(kV3) / "snapshots" / kCommit / kQuant;
         fs::create_directories(link.parent_path());
         fs::create_symlink(env.home.dir() / "elsewhere" / "precious.bin", link);
         m = env.make();
         return kV3 + "/" + kQuant;
       },
       [](Env& env, HubLayout& hub) {
         EXPECT_FALSE(present(hub.repo_dir(kV3) / "snapshots" / kCommit / kQuant));
         EXPECT_TRUE(present(env.home.dir() / "elsewhere" / "precious.bin"));
       },
       {"Deleting HF cache file at: ", "points outside its repository's blobs folder"},
       {"Deleting HF cache blob at: "},
       false},
      {"non-default quant whose link climbs out of blobs: only the link goes",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref(kV3, "main", kCommit);
         write_file(hub.hub() / "loose.bin", "beside the repositories");
         auto dir = hub.repo_dir(kV3) / "snapshots" / kCommit;
         fs::create_directories(dir);
         // The link below passes through this folder, and the system can resolve such a path only
         // if the folder exists. Without it the link would dangle and the case would test
         // something else.
         fs::create_directories(hub.repo_dir(kV3) / "blobs");
         // From snapshots/<commit>, two steps up reach the repository, then the path enters blobs
         // and climbs two steps again, which ends in the hub folder beside the repositories. The
         // text of the link contains the right blobs folder, so comparing the path without
         // resolving its parent steps would accept it.
         fs::create_symlink("../../blobs/../../loose.bin", dir / kQuant);
         m = env.make();
         return kV3 + "/" + kQuant;
       },
       [](Env&, HubLayout& hub) {
         EXPECT_FALSE(present(hub.repo_dir(kV3) / "snapshots" / kCommit / kQuant));
         EXPECT_TRUE(present(hub.hub() / "loose.bin"));
       },
       {"Deleting HF cache file at: ", "points outside its repository's blobs folder"},
       {"Deleting HF cache blob at: "},
       false},
      {"non-default quant linking into another repository's blobs: only the link goes",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref(kV3, "main", kCommit);
         hub.file("someone/other", kCommit, "x.gguf", "another repository's blob");
         auto dir = hub.repo_dir(kV3) / "snapshots" / kCommit;
         fs::create_directories(dir);
         fs::create_directories(hub.repo_dir(kV3) / "blobs");
         // Three steps up from snapshots/<commit> reach the hub folder, and from there the link
         // enters the other repository. The target's parent is also called blobs, so checking that
         // name alone is not enough: it must be the blobs folder of the link's own repository.
         fs::create_symlink("../../../models--someone--other/blobs/blob0", dir / kQuant);
         m = env.make();
         return kV3 + "/" + kQuant;
       },
       [](Env&, HubLayout& hub) {
         EXPECT_FALSE(present(hub.repo_dir(kV3) / "snapshots" / kCommit / kQuant));
         EXPECT_TRUE(present(hub.repo_dir("someone/other") / "blobs" / "blob0"));
       },
       {"Deleting HF cache file at: ", "points outside its repository's blobs folder"},
       {"Deleting HF cache blob at: "},
       false},
      {"an entry nested below a snapshot sub-folder: the cache is left alone",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref("someone/asr", "main", kCommit);
         hub.file("someone/asr", kCommit, "sub/deep.gguf", "deep");
         // This second copy gives deletion something to remove. It explains why the row expects
         // the model file line and not the one about a stale entry.
         write_file(env.models / "sub" / "deep.gguf", "copy");
         m = env.make();
         ModelInfo info;
         info.id = "someone/asr/sub/deep.gguf";
         info.name = "Deep";
         info.filename = "sub/deep.gguf";
         info.source = HuggingFaceSource{"someone/asr", "main"};
         // The cache scan does not list files in sub-folders of a snapshot, so the entry is put
         // into the registry by hand. Looking a file up by its path does find such files, which is
         // why the model still counts as downloaded after its copy in the models folder is gone.
         m->merge_new({{info.id, info}});
         return info.id;
       },
       [](Env& env, HubLayout& hub) {
         EXPECT_TRUE(present(hub.repo_dir("someone/asr") / "snapshots" / kCommit / "sub" / "deep.gguf"));
         EXPECT_TRUE(present(hub.repo_dir("someone/asr") / "blobs" / "blob0"));
         EXPECT_FALSE(present(env.models / "sub" / "deep.gguf"));
       },
       {"Deleting model file at: "},
       {"Deleting HF cache repo at: ", "clearing stale entry"},
       true,
       true},
      {"a hub model in both the cache and the models folder loses both copies and its partial file",
       [](Env& env, HubLayout& hub, std::shared_ptr<ModelManager>& m) {
         hub.ref(kV3, "main", kCommit);
         hub.file(kV3, kCommit, kDefault, "default");
         // With copies in both places, removing one of them is not enough, since the other would
         // make the model look downloaded again. The partial file has to go in the same call.
         write_file(env.models / kDefault, "copy");
         write_file(env.models / (kDefault + ".partial"), "half");
         m = env.make();
         return kV3 + "/" + kDefault;
       },
       [](Env& env, HubLayout& hub) {
         EXPECT_FALSE(present(hub.repo_dir(kV3)));
         EXPECT_TRUE(fs::is_empty(env.models));
       },
       {"Deleting HF cache repo at: "},
       {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each row keeps files, registry and events of one row out of the next. The
    // blob numbers and the count of exactly one event rely on that.
    Env env;
    HubLayout hub(env.home.hub());
    std::shared_ptr<ModelManager> m;
    const std::string id = c.arrange(env, hub, m);
    // A failed fatal assertion leaves the whole test, so the rows after it do not run. The trace
    // above names the row where it stopped.
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->get_model_info(id)) << id;
    // Capturing starts after the arrangement, so lines logged while the manager was made or looked
    // at the disk can't satisfy the checks.
    LogCapture logs;
    ASSERT_TRUE(m->delete_model(id));
    c.check(env, hub);
    for (const auto& line : c.logged) EXPECT_TRUE(logs.contains(line)) << line;
    for (const auto& line : c.not_logged) EXPECT_FALSE(logs.contains(line)) << line;
    // Compared in both directions: the line must appear when nothing was on disk and must be
    // absent when something was removed.
    EXPECT_EQ(logs.contains("ModelManager: no files found on disk for " + id + "; clearing stale entry"), c.stale);
    EXPECT_TRUE(logs.contains("ModelManager: Found model info: ModelInfo { id: \"" + id + "\""));
    auto after = m->get_model_info(id);
    EXPECT_EQ(after.has_value(), c.entry_stays);
    if (after) {
      EXPECT_EQ(after->is_downloaded, c.downloaded_after);
    }
    auto deleted = env.app.events_named("model-deleted");
    // One event for each deletion, however many files went with it. Its payload is the id as a
    // JSON string, quotes included.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].payload_json, nlohmann::json(id).dump());
  }
}

// The four Whisper rows are files of one repository: deleting one removes only its own entry
// and content (and a copy under its old name in the models folder); the others stay usable.
TEST(ModelDeletion, AWhisperRowKeepsTheOtherFilesOfItsRepository) {
  Env env;
  HubLayout hub(env.home.hub());
  const std::string repo = "ggerganov/whisper.cpp";
  hub.ref(repo, "main", kCommit);
  auto medium = hub.file(repo, kCommit, "ggml-medium-q5_0.bin", "medium weights");
  auto small = hub.file(repo, kCommit, "ggml-small.bin", "small weights");
  // An older name of the same model in the models folder. If it stayed behind, the entry would
  // have a copy left after the deletion.
  write_file(env.models / "whisper-medium-q4_1.bin", "old medium");
  auto m = env.make();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->get_model_info("medium")->is_downloaded);
  // The blob behind the link is resolved before the deletion, so the later check looks at the
  // content itself and does not depend on the link still being there.
  const fs::path small_blob = fs::canonical(small);

  ASSERT_TRUE(m->delete_model("medium"));
  EXPECT_FALSE(present(medium));
  EXPECT_FALSE(present(env.models / "whisper-medium-q4_1.bin"));
  // The entry itself remains, as for other built-in models, which is why the result can be read
  // without checking it first.
  EXPECT_FALSE(m->get_model_info("medium")->is_downloaded);
  EXPECT_EQ(orvak::test::read_file(small), "small weights");
  EXPECT_TRUE(fs::exists(small_blob));
  EXPECT_TRUE(m->get_model_info("small")->is_downloaded);
}

TEST(ModelDeletion, PathsInTheLogAreQuoted) {
  Env env;
  auto m = env.make();
  auto info = url_model(*m, false);
  write_file(env.models / info.filename, "weights");
  LogCapture logs;
  ASSERT_TRUE(m->delete_model(info.id));
  EXPECT_TRUE(logs.contains("Deleting model file at: \"" + (env.models / info.filename).string() + "\""));
  // The path of the partial file is logged although no such file exists here. The suffix belongs
  // inside the quotes, as part of the path.
  EXPECT_TRUE(logs.contains("ModelManager: Partial path: \"" + (env.models / info.filename).string() + ".partial\""));
}

TEST(ModelDeletion, HubDefaultWithoutAnyCopyClearsTheStaleEntry) {
  Env env;
  auto m = env.make();
  LogCapture logs;
  const std::string id = kV3 + "/" + kDefault;
  ASSERT_TRUE(m->delete_model(id));
  // A hub model has its own wording for this case, different from the line that the table expects
  // for a model kept in the models folder.
  EXPECT_TRUE(logs.contains("ModelManager: no HF cache/model files found on disk for " + id + "; clearing stale entry"));
  EXPECT_TRUE(m->get_model_info(id));  // a catalog model stays, not downloaded
  EXPECT_EQ(env.app.events_named("model-deleted").size(), 1u);
}

TEST(ModelDeletion, CustomModelLeavesTheRegistry) {
  Env env;
  // Written before the manager is made, because the folder is scanned at that point. The id is the
  // file name without its suffix.
  write_file(env.models / "my-model.bin", "weights");
  auto m = env.make();
  ASSERT_TRUE(m->get_model_info("my-model"));
  ASSERT_TRUE(m->delete_model("my-model"));
  // An entry that came from scanning the folder has nothing behind it once its file is gone, so it
  // leaves the registry, unlike built-in entries.
  EXPECT_FALSE(m->get_model_info("my-model"));
  EXPECT_FALSE(fs::exists(env.models / "my-model.bin"));
}

TEST(ModelDeletion, FailedRemovalKeepsTheRegistryAndSendsNothing) {
  Env env;
  auto m = env.make();
  auto info = url_model(*m, false);
  // A file model whose name holds a folder with content: the removal fails even for root.
  write_file(env.models / info.filename / "inside", "x");
  // The model file is removed before the partial file. That this one survives shows that deletion
  // stops at the first failure and doesn't carry on with the rest.
  write_file(env.models / (info.filename + ".partial"), "half");
  auto before = *m->get_model_info(info.id);
  auto deleted = m->delete_model(info.id);
  ASSERT_FALSE(deleted);
  // The caller gets the bare system message. The removal must therefore be the kind that refuses a
  // folder with content, not one that clears it.
  EXPECT_EQ(deleted.error(), std::error_code(ENOTEMPTY, std::generic_category()).message());
  EXPECT_TRUE(fs::exists(env.models / (info.filename + ".partial")));  // nothing after the failure
  EXPECT_EQ(m->get_model_info(info.id)->is_downloaded, before.is_downloaded);
  EXPECT_TRUE(env.app.events_named("model-deleted").empty());
}

TEST(ModelDeletion, UnknownIdFails) {
  Env env;
  auto m = env.make();
  auto deleted = m->delete_model("no-such-model");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Model not found: no-such-model");
  EXPECT_TRUE(env.app.events_named("model-deleted").empty());
}

TEST(ModelDeletion, DebugFormNamesEveryFieldInOrder) {
  ModelInfo m;
  // The quote here and the line break in the description check that strings are escaped, which
  // keeps an entry on one line of the log.
  m.id = "a\"b";
  m.name = "N";
  m.description = "line\nbreak";
  m.filename = "f.bin";
  m.source = UrlSource{"https://x/f.bin", std::string("ab")};
  m.size_mb = 12;
  m.partial_size = 3;
  m.engine_type = EngineType::Parakeet;
  // The float has to print in its shortest form, 0.85, and not with the digits of its binary
  // value. A whole number keeps one decimal place, as the unset speed score shows with 0.0.
  m.accuracy_score = 0.85f;
  m.supported_languages = {"en", "de"};
  m.is_custom = true;
  EXPECT_EQ(model_info_debug(m),
            "ModelInfo { id: \"a\\\"b\", name: \"N\", description: \"line\\nbreak\", filename: \"f.bin\", "
            "source: Url { url: \"https://x/f.bin\", sha256: Some(\"ab\") }, size_mb: 12, is_downloaded: false, "
            "is_downloading: false, partial_size: 3, is_directory: false, engine_type: Parakeet, accuracy_score: 0.85, "
            "speed_score: 0.0, supports_translation: false, is_recommended: false, supported_languages: [\"en\", \"de\"], "
            "supports_language_selection: false, is_custom: true, supports_streaming: false, "
            "supports_language_detection: false }");
  m.source = HuggingFaceSource{"o/r", "main"};
  EXPECT_NE(model_info_debug(m).find("source: HuggingFace { repo_id: \"o/r\", revision: \"main\" }"), std::string::npos);
  // An optional value prints as Some with its content or as None, so a missing checksum can be
  // told from an empty one.
  m.source = UrlSource{"u", std::nullopt};
  EXPECT_NE(model_info_debug(m).find("sha256: None"), std::string::npos);
  m.source = LocalSource{};
  EXPECT_NE(model_info_debug(m).find("source: Local, size_mb"), std::string::npos);
}

// --- cancellation ---

TEST(ModelCancellation, TriggersTheRegisteredTokenAndAlwaysSendsTheEvent) {
  Env env;
  auto m = env.make();
  auto info = url_model(*m, false);
  CancelToken token;
  {
    std::lock_guard lock(*m->cancel_tokens_mutex());
    // The map receives a copy of the token. Cancelling reaches the local one too, because copies
    // share their state, and a running download relies on the same property. The lock ends with
    // the block, before cancel_download looks into the same map.
    m->cancel_tokens()->emplace(info.id, token);
  }
  // Makes the entry look like a running download, with 1000 bytes already on disk. Cancelling must
  // clear the flag and take the partial size from the file.
  m->update_model(info.id, [](ModelInfo& i) { i.is_downloading = true; });
  write_file(env.models / (info.filename + ".partial"), std::string(1000, 'x'));
  LogCapture logs;
  m->cancel_download(info.id);
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(logs.contains("Cancellation token triggered for: " + info.id));
  {
    std::lock_guard lock(*m->cancel_tokens_mutex());
    EXPECT_EQ(m->cancel_tokens()->count(info.id), 1u);  // the download removes its own entry
  }
  auto after = *m->get_model_info(info.id);
  EXPECT_FALSE(after.is_downloading);
  EXPECT_EQ(after.partial_size, 1000u);
  m->cancel_download(info.id);  // again: the same token, the event again
  // Ids without a token, even unknown ones, still send the event. With the two calls for the first
  // model that makes four events in call order, so index 2 is the first unknown id.
  for (const std::string& id : {std::string("nobody-knows-this"), std::string("another-model")}) m->cancel_download(id);
  EXPECT_EQ(logs.count("No active download found for: nobody-knows-this"), 1);
  auto sent = env.app.events_named("model-download-cancelled");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].payload_json, nlohmann::json(info.id).dump());
  EXPECT_EQ(sent[2].payload_json, "\"nobody-knows-this\"");
  EXPECT_EQ(logs.count("Download cancellation initiated for: " + info.id), 2);
}
