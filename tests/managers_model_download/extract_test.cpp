// The SHA-256 check and the unpacking of a model archive, with archives written here by
// libarchive: layouts, a damaged stream and entries that try to leave the model folder.

#include "managers/model/download/extract.h"

#include <gtest/gtest.h>

#include "managers/model/download/verify.h"
#include "tests/managers_model_download/download_fixture.h"
#include "tests/support/archive_writer.h"

using namespace orvak::test;
namespace fs = std::filesystem;

namespace {

using Entry = ArchiveEntry;

// The tree below a folder: "path" for folders ("/" at the end) and "path=content" for files.
std::set<std::string> tree(const fs::path& root) {
  // A sorted set, so the order in which the file system lists entries does not affect comparisons.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Relative paths keep the expected values independent of where the temporary home lies.
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) out.insert(rel + "/");
    else out.insert(rel + "=" + read_file(it->path()));
  }
  return out;
}

// Holds one directory model and the paths its unpacking uses. The archive is the model's file name
// plus ".partial", and the target is that name alone. Members are initialised in declaration
// order, so env must stay first: the others are built from it.
struct ExtractFixture : ::testing::Test {
  DownloadEnv env;
  mm::ModelInfo model = env.url_model("dir-model", "bundle", "/bundle.tar.gz", std::nullopt, true);
  fs::path archive_path = env.models() / "bundle.partial";
  fs::path target = env.models() / "bundle";

  // Writes the archive anew on each call, because unpacking removes it.
  orvak::Status<> extract(const std::vector<Entry>& entries) {
    write_file(archive_path, tar_gz(entries));
    return dl::extract_model_archive(*env.manager, model);
  }
  bool unpacking_set_empty() const {
    // The set is shared with the manager's unpacking code, so it is read only under the manager's
    // mutex.
    std::lock_guard lock(*env.manager->extracting_models_mutex());
    return env.manager->extracting_models()->empty();
  }
};

}  // namespace

TEST(Sha256Check, DigestRules) {
  TempDir dir;
  auto file = write_file(dir / "f", "hello");
  const std::string good = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_TRUE(dl::verify_download_sha256(dir / "absent", std::nullopt, "m"));  // never opened
  EXPECT_TRUE(dl::verify_download_sha256(file, good, "m"));
  EXPECT_TRUE(fs::exists(file));

  // The comparison is exact: the right digest in capitals, or cut to 63 of its 64 digits, is
  // refused like a wrong one.
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& wrong : {upper, std::string(), good.substr(0, 63)}) {
    // Each refusal deletes the file, so the next round needs a new one.
    write_file(file, "hello");
    auto r = dl::verify_download_sha256(file, wrong, "m");
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error(), "Download verification failed for model m: file is corrupt. Please retry.");
    EXPECT_FALSE(fs::exists(file));
  }
  // With a digest to check, a file that cannot be opened is an error of its own, worded apart from
  // a corrupt download.
  auto missing = dl::verify_download_sha256(dir / "absent", good, "m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to verify download for model m: No such file or directory. Please retry.");
}

TEST_F(ExtractFixture, LayoutsTable) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::set<std::string> expected;
  };
  // A single top folder is stripped, so "release-1/model.onnx" lands as "model.onnx", and loose
  // files beside it are dropped, as README is. With no folder, or with several, the contents stay
  // as packed; a leading "./" makes no difference.
  const std::vector<Case> cases = {
      {"one top folder", {{"release-1/", "", Entry::folder}, {"release-1/model.onnx", "w"}, {"release-1/vocab.txt", "v"}},
       {"model.onnx=w", "vocab.txt=v"}},
      {"top folder and loose files",
       {{"release-1/", "", Entry::folder}, {"release-1/model.onnx", "w"}, {"README", "r"}},
       {"model.onnx=w"}},
      {"loose files", {{"model.onnx", "w"}, {"./vocab.txt", "v"}}, {"model.onnx=w", "vocab.txt=v"}},
      {"several folders",
       {{"a/", "", Entry::folder}, {"a/x", "1"}, {"b/", "", Entry::folder}, {"b/y", "2"}},
       {"a/", "a/x=1", "b/", "b/y=2"}},
  };
  for (const auto& c : cases) {
    // All cases share one environment, so earlier events are cleared to make the exact list below
    // hold for this case alone. The target still holds the previous case's model, which each run
    // must replace.
    env.app.clear_events();
    auto r = extract(c.entries);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(tree(target), c.expected) << c.name;
    EXPECT_FALSE(fs::exists(archive_path)) << c.name;
    EXPECT_FALSE(fs::exists(env.models() / "bundle.extracting")) << c.name;
    EXPECT_TRUE(unpacking_set_empty());
    EXPECT_EQ(env.event_names(), (std::vector<std::string>{"model-extraction-started", "model-extraction-completed"}))
        << c.name;
  }
}

TEST_F(ExtractFixture, LeftoverUnpackingFolderAndOldModelAreReplaced) {
  // Leftovers in both places: a stale unpacking folder must not leak into the new model, and the
  // old model must be replaced, not merged.
  touch(env.models() / "bundle.extracting" / "stale");
  touch(target / "old-file");
  ASSERT_TRUE(extract({{"new-file", "n"}}));
  EXPECT_EQ(tree(target), (std::set<std::string>{"new-file=n"}));
}

TEST_F(ExtractFixture, DamagedArchiveFailsAndLeavesNothing) {
  std::string bytes = tar_gz({{"model.onnx", std::string(10'000, 'w')}});
  // Cutting the compressed bytes in half ends the gzip stream early, so the failure appears while
  // reading, after unpacking has begun.
  bytes.resize(bytes.size() / 2);
  write_file(archive_path, bytes);
  // Called directly, since the fixture's helper would overwrite the damaged file with an intact
  // archive.
  auto r = dl::extract_model_archive(*env.manager, model);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to extract archive: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(archive_path));
  EXPECT_FALSE(fs::exists(env.models() / "bundle.extracting"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(unpacking_set_empty());
  auto failed = env.app.events_named("model-extraction-failed");
  ASSERT_EQ(failed.size(), 1u);
  // The event carries the same error text the caller gets, with the model's id.
  EXPECT_EQ(nlohmann::json::parse(failed[0].payload_json),
            (nlohmann::json{{"model_id", "dir-model"}, {"error", r.error()}}));
}

TEST_F(ExtractFixture, EntriesLeavingTheFolderAreRefused) {
  fs::path outside = env.home.dir() / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<Entry> entries;
  };
  // Covers the ways an entry can reach outside: climbing with "..", an absolute path, and links.
  // In "write through a link" the name "out/escaped" looks harmless, but "out" is a symlink made
  // by the entry before it. "a/../../escaped" goes down one level and up two, ending one above the
  // unpacking folder. The pipe stays inside but is refused for its type.
  const std::vector<Case> cases = {
      {"dot-dot", {{"ok", "1"}, {"../escaped", "x"}}},
      {"nested dot-dot", {{"a/../../escaped", "x"}}},
      {"absolute", {{(outside / "escaped").string(), "x"}}},
      {"write through a link", {{"out", "", Entry::symlink, outside.string()}, {"out/escaped", "x"}}},
      {"hard link through a link", {{"out", "", Entry::symlink, outside.string()}, {"h", "", Entry::hardlink, "out/secret"}}},
      {"hard link climbing out", {{"h", "", Entry::hardlink, "../outside/secret"}}},
      {"not a file, folder or link", {{"pipe", "", Entry::fifo}}},
  };
  // Gives the hard link that goes through "out" a real file to reach, so its refusal is not just a
  // missing target.
  write_file(outside / "secret", "s");
  for (const auto& c : cases) {
    env.app.clear_events();
    auto r = extract(c.entries);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind("Failed to extract archive: ", 0), 0u) << c.name << ": " << r.error();
    // Comparing the whole tree catches an added file as well as a changed or removed secret.
    EXPECT_EQ(tree(outside), (std::set<std::string>{"secret=s"})) << c.name;
    EXPECT_FALSE(fs::exists(env.home.dir() / "escaped")) << c.name;
    // One level above the unpacking folder, where "../escaped" would land.
    EXPECT_FALSE(fs::exists(env.models() / "escaped")) << c.name;
    // One bad entry fails the whole archive: in the first case "ok" is valid and comes first, yet
    // nothing of it may remain.
    EXPECT_FALSE(fs::exists(env.models() / "bundle.extracting")) << c.name;
    EXPECT_EQ(env.app.events_named("model-extraction-failed").size(), 1u) << c.name;
  }
}
