// Read-only file access limited to the application's folders, on a real folder tree with
// symbolic links that try to lead outside.
#include <gtest/gtest.h>

#include <fstream>

#include "shell_services/file_system.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvak::shell_services;
using orvak::test::TempDir;
using orvak::test::write_file;

namespace {

// Builds a real folder tree with two permitted roots, res and data, beside a sibling folder that
// is not one, and checks a service limited to those roots against it. The first test asks only
// which paths are allowed, links and dot-dot parts included; the second checks what reading, stat
// and listing give for paths inside. Each test makes its own Tree, so neither depends on files or
// links left by the other.
struct Tree {
  TempDir dir;
  Tree() {
    fs::create_directories(dir / "res/resources/models");
    fs::create_directories(dir / "data/recordings");
    fs::create_directories(dir / "outside");
    // The length is passed because the bytes hold a NUL: made from the bare literal, the string
    // would end after its first four bytes.
    write_file(dir / "res/resources/tray_idle.png", std::string("\x89PNG\0\x01", 6));
    write_file(dir / "data/settings_store.json", "{}");
    // b.wav is written before a.wav, so a listing in creation order would fail the check on the
    // order of names.
    write_file(dir / "data/recordings/b.wav", "bb");
    write_file(dir / "data/recordings/a.wav", "a");
    write_file(dir / "outside/secret.txt", "secret");
    fs::create_symlink(dir / "outside/secret.txt", dir / "data/link_out");
    fs::create_symlink(dir / "outside", dir / "data/dir_out");
    fs::create_symlink(dir / "data/settings_store.json", dir / "data/link_in");
  }
  FileSystemService service() const { return FileSystemService({dir / "res", dir / "data"}); }
};

}  // namespace

TEST(ShellFileSystem, OnlyTheApplicationFoldersAreReachable) {
  Tree t;
  auto files = t.service();
  struct Case {
    fs::path path;
    bool allowed;
  };
  // A path counts by where it ends up, not by how it begins: in data/nothing/../../outside the
  // first dot-dot undoes nothing, the second leaves data, and the rest lands in outside. The names
  // dat and database lie on either side of data as text, so a plain prefix comparison in either
  // direction would let one of them in.
  const std::vector<Case> cases = {
      {t.dir / "res", true},
      {t.dir / "res/resources/tray_idle.png", true},
      {t.dir / "data/recordings/a.wav", true},
      {t.dir / "data/missing.txt", true},              // inside, even if absent
      {t.dir / "data/link_in", true},                  // a link that stays inside
      {t.dir / "outside/secret.txt", false},
      {t.dir / "data/link_out", false},                // a link that leads out
      {t.dir / "data/dir_out/secret.txt", false},      // through a linked folder
      {t.dir / "data/../outside/secret.txt", false},
      {t.dir / "data/nothing/../../outside", false},   // through a missing part
      {t.dir / "dat", false},                          // a prefix of a root is not inside it
      {t.dir / "database", false},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files.allowed(c.path).ok(), c.allowed) << c.path;
  auto refused = files.read_file(t.dir / "data/link_out");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("outside the application's folders"), std::string::npos) << refused.error();
}

TEST(ShellFileSystem, ReadsStatsAndLists) {
  Tree t;
  auto files = t.service();
  auto bytes = files.read_file(t.dir / "res/resources/tray_idle.png");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("\x89PNG\0\x01", 6));
  EXPECT_TRUE(*files.exists(t.dir / "data/settings_store.json"));
  // An absent path inside a root is an answer here, not an error: the result holds false. For the
  // same path stat fails instead.
  EXPECT_FALSE(*files.exists(t.dir / "data/missing.txt"));

  auto st = files.stat(t.dir / "data/recordings/b.wav");
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->is_file);
  EXPECT_FALSE(st->is_directory);
  EXPECT_EQ(st->size, 2u);
  EXPECT_GT(st->modified_ms, 0);
  // The link's target is a regular file, so this flag describes the path as given and not what it
  // leads to.
  EXPECT_TRUE(files.stat(t.dir / "data/link_in")->is_symlink);
  EXPECT_FALSE(files.stat(t.dir / "data/missing.txt"));

  auto listing = files.read_dir(t.dir / "data/recordings");
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 2u);
  EXPECT_EQ((*listing)[0].name, "a.wav");
  EXPECT_EQ((*listing)[1].name, "b.wav");
  // This path is allowed and exists, so the refusal comes from its being a file and not from the
  // limit to the roots.
  EXPECT_FALSE(files.read_dir(t.dir / "data/settings_store.json"));
  EXPECT_FALSE(files.read_file(t.dir / "data/recordings"));  // a folder is not a file
}
