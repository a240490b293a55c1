// Making the application's folders private: what this user owns below the folder loses its
// group and other bits, a link is never followed out of it, and programs started for the user
// get the umask the process began with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fresh_process.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "utils/private_files.h"

namespace fs = std::filesystem;
using namespace orvak::utils;

namespace {

// lstat reports on a link itself instead of its target. The mask drops the file type bits, and a
// failed call gives 0, which matches no mode expected below.
unsigned private_mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFiles, ATreeLosesGroupAndOtherBitsButLinksAreNotFollowed) {
  orvak::test::TempDir dir;
  const fs::path root = dir / "data";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(dir / "outside");
  std::ofstream(root / "a" / "b" / "history.db") << "x";
  std::ofstream(root / "exec.sh") << "x";
  std::ofstream(dir / "outside" / "theirs") << "x";
  // Both links lead out of root, one to a file and one to a folder. Following either would change
  // the modes of the outside entries, which the table expects to stay.
  fs::create_symlink(dir / "outside" / "theirs", root / "link");
  fs::create_directory_symlink(dir / "outside", root / "folder-link");
  struct Entry {
    fs::path path;
    unsigned before, after;
  };
  const std::vector<Entry> table = {
      {root, 0755, 0700},
      {root / "a", 0775, 0700},
      {root / "a" / "b", 0711, 0700},
      {root / "a" / "b" / "history.db", 0644, 0600},
      {root / "exec.sh", 0755, 0700},
      {dir / "outside", 0755, 0755},
      {dir / "outside" / "theirs", 0644, 0644},
  };
  // Modes are set explicitly because those given at creation depend on the umask of the test run.
  for (const auto& e : table) ::chmod(e.path.c_str(), e.before);
  // Five counts the changed entries: root, a, b, history.db and exec.sh. The two links do not
  // count, and owner bits stay, so 0755 becomes 0700 and 0644 becomes 0600.
  EXPECT_EQ(make_tree_private(root), 5u);
  for (const auto& e : table) EXPECT_EQ(private_mode_of(e.path), e.after) << e.path;
  EXPECT_EQ(make_tree_private(root), 0u) << "nothing left to change";
  EXPECT_EQ(make_tree_private(dir / "missing"), 0u);
}

TEST(PrivateFiles, ProgramsForTheUserGetTheUmaskTheProcessBeganWith) {
  EXPECT_EQ(with_inherited_umask({"gio", "open", "x"}), (std::vector<std::string>{"gio", "open", "x"}))
      << "nothing to restore while the umask is the process's own";
  // The umask belongs to the whole process, so changing it here would reach other tests. The child
  // starts from 022, which must be what the shell prints, while files made by the process itself
  // come out 0600. The last argument holds quotes and a dollar sign to show that it arrives
  // unexpanded.
  ORVAK_IN_FRESH_PROCESS({
    ::umask(022);
    keep_new_files_private();
    orvak::test::TempDir dir;
    std::ofstream(dir / "made") << "x";
    EXPECT_EQ(private_mode_of(dir / "made"), 0600u);
    EXPECT_EQ(inherited_umask(), 022u);
    EXPECT_EQ(following_umask(0644), 0600u);
    auto argv = with_inherited_umask({"/bin/sh", "-c", "umask; echo \"$1\"", "sh", "a 'b' $c"});
    orvak::test::ChildProcess child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), {}, dir.path());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.out(), "0022\na 'b' $c\n");
  });
}

}  // namespace
