/*
 * Checks that an atomic write leaves either the complete new file or the old state, with no
 * temporary file beside it. The cases write into a fresh folder and then compare text, permission
 * bits and file names; failures are matched by the step that failed and its error number.
 * Permission bits depend on the umask, which belongs to the whole process, so the cases that check
 * them set it first and restore it at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "utils/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using orvak::test::read_file;
using orvak::test::TempDir;
using orvak::utils::AtomicWriteOptions;
using orvak::utils::AtomicWriteStep;
using orvak::utils::write_file_atomically;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // No file can have this value, as the mask below allows at most 07777, so a failed stat never
  // passes for an expected mode.
  if (::stat(p.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable. Comparing the full list is
  // what exposes a forgotten temporary file.
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the umask for one test and puts the old one back.
struct ScopedUmask {
  // umask() sets the new value and returns the previous one, so one call does both.
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

TEST(AtomicFile, ReplacesTheFileWithItsModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  // With nothing masked, the 0600 below must come from the writer itself. It also replaces the
  // 0644 of the old file instead of keeping it.
  ScopedUmask umask(0);
  const fs::path target = dir / "store.json";
  orvak::test::write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target, "new text"));
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(mode_of(target), 0600u);
  AtomicWriteOptions shared;
  shared.file_mode = 0640;
  // Empty text is a valid content: the file is emptied, not left alone or removed.
  ASSERT_TRUE(write_file_atomically(target, "", shared));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(AtomicFile, CreatesFoldersOnlyWhenAskedAndTouchesAnExistingFolderOnlyWhenAsked) {
  TempDir dir;
  // This mask would cut 0750 down to 0700. The folders still end up with 0750, so the writer has
  // to set their mode explicitly after creating them.
  ScopedUmask umask(077);
  const fs::path target = dir / "a" / "b" / "f";
  auto refused = write_file_atomically(target, "x");
  ASSERT_FALSE(refused);
  // Without leave to create folders, the first thing to fail is the temporary file, which would go
  // into the missing folder.
  EXPECT_EQ(refused.error().step, AtomicWriteStep::write_temp);
  EXPECT_EQ(refused.error().error_number, ENOENT);

  AtomicWriteOptions create;
  create.create_folders = true;
  create.folder_mode = 0750;
  ASSERT_TRUE(write_file_atomically(target, "x", create)) << "";
  EXPECT_EQ(mode_of(dir / "a"), 0750u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0750u);
  EXPECT_EQ(mode_of(dir.path()), 0700u);  // mkdtemp's folder, existing: left as it was

  ::chmod((dir / "a" / "b").c_str(), 0755);
  // The folder exists by now with 0755, so this mode is ignored until the option further down
  // extends it to existing folders.
  create.folder_mode = 0700;
  ASSERT_TRUE(write_file_atomically(target, "y", create));
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0755u);
  create.set_existing_folder_mode = true;
  ASSERT_TRUE(write_file_atomically(target, "z", create));
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(read_file(target), "z");
}

TEST(AtomicFile, CreatesFoldersOnlyBelowABaseThatStillExists) {
  TempDir dir;
  AtomicWriteOptions below;
  below.create_folders = true;
  // Folders are made beneath this base but never the base itself, so a write that comes late
  // cannot bring back a removed directory.
  below.create_below = dir / "base";
  fs::create_directories(dir / "base");
  ASSERT_TRUE(write_file_atomically(dir / "base" / "a" / "f", "x", below));
  EXPECT_EQ(read_file(dir / "base" / "a" / "f"), "x");
  fs::remove_all(dir / "base");
  auto gone = write_file_atomically(dir / "base" / "a" / "f", "y", below);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().step, AtomicWriteStep::create_folder);
  // The error names the base, not the deeper folder that the write needed.
  EXPECT_EQ(gone.error().path, dir / "base");
  EXPECT_EQ(gone.error().error_number, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "base"));
}

TEST(AtomicFile, AFixedTemporaryNameReplacesALeftoverFromACrash) {
  TempDir dir;
  // With a fixed name the temporary file may already exist; it has to be overwritten, and the
  // rename then removes it from the folder.
  orvak::test::write_file(dir / ".config.tmp", "half a file");
  AtomicWriteOptions fixed;
  fixed.temp_name = ".config.tmp";
  ASSERT_TRUE(write_file_atomically(dir / "config", "whole", fixed));
  EXPECT_EQ(read_file(dir / "config"), "whole");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config"});
}

struct FaultCase {
  const char* name;
  bool create_folders;
  AtomicWriteStep step;
  int error_number;
  const char* text_start;
};

class AtomicFileFaults : public testing::TestWithParam<FaultCase> {};

// Faults that stop root as well: a file where the folder should be, and a folder where the
// file should be.
TEST_P(AtomicFileFaults, NameTheStepAndKeepTheOldState) {
  TempDir dir;
  const FaultCase& c = GetParam();
  fs::path target;
  // The expected step decides the setup. Here the target is a non-empty folder, so the temporary
  // file can be written and only the final rename fails; in the other branch a plain file blocks
  // the path.
  if (c.step == AtomicWriteStep::rename) {
    target = dir / "f";
    orvak::test::write_file(target / "inside", "kept");
  } else {
    orvak::test::write_file(dir / "folder", "a file");
    target = dir / "folder" / "f";
  }
  AtomicWriteOptions options;
  options.create_folders = c.create_folders;
  auto r = write_file_atomically(target, "data", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, c.step);
  EXPECT_EQ(r.error().error_number, c.error_number);
  EXPECT_EQ(r.error().text().rfind(c.text_start, 0), 0u) << r.error().text();
  // The message must carry the system's own description of the error besides the step.
  EXPECT_NE(r.error().text().find(std::strerror(c.error_number)), std::string::npos) << r.error().text();
  if (c.step == AtomicWriteStep::rename) {
    EXPECT_EQ(read_file(target / "inside"), "kept");
    // The temporary file is cleaned up after the failed rename too.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
  } else {
    EXPECT_EQ(read_file(dir / "folder"), "a file");
  }
}

// The first two rows share one obstacle: with create_folders off it is met while writing the
// temporary file, with it on already while creating the folder.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicFileFaults,
    testing::Values(FaultCase{"file_in_place_of_the_folder", false, AtomicWriteStep::write_temp, ENOTDIR, "cannot write "},
                    FaultCase{"file_in_place_of_a_folder_to_create", true, AtomicWriteStep::create_folder, ENOTDIR,
                              "cannot create folder "},
                    FaultCase{"folder_in_place_of_the_file", false, AtomicWriteStep::rename, EISDIR, "cannot replace "}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk: a 16 KiB tmpfs in a private mount namespace of a child process (so nothing stays
// mounted), where 64 KiB do not fit. Skipped where the system allows no such namespace.
TEST(AtomicFile, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  // A process of its own: the child is forked, and must not inherit a lock that a thread of an
  // earlier case held at that moment.
  ORVAK_IN_FRESH_PROCESS({
    TempDir dir;
    const fs::path mnt = dir / "small";
    fs::create_directories(mnt);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Read before unshare, because inside a new user namespace the ids no longer show their
      // outside values until they are mapped.
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      // A privileged process gets its mount namespace directly. Otherwise a user namespace is
      // added, in which the process may mount.
      bool isolated = ::unshare(CLONE_NEWNS) == 0;
      if (!isolated && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        auto put = [](const char* file, const std::string& text) {
          std::ofstream(file) << text;
        };
        // The kernel accepts an unprivileged gid_map only after setgroups has been denied, so this
        // comes first.
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        isolated = true;
      }
      // The mounts are made private before the tmpfs is added, so that it does not spread to the
      // parent's namespace. Exit code 77 becomes a skip in the parent.
      if (!isolated || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
        ::_exit(77);
      const fs::path target = mnt / "f";
      // The child reports by exit code, a different one for each check, and _exit keeps it from
      // running the destructor that would delete the parent's folder.
      if (!write_file_atomically(target, "old")) ::_exit(2);
      // 65536 bytes against a limit of 16384: the old file still fits, the new one cannot.
      auto r = write_file_atomically(target, std::string(64 * 1024, 'x'));
      if (r) ::_exit(3);
      if (r.error().step != AtomicWriteStep::write_temp || r.error().error_number != ENOSPC) ::_exit(4);
      if (read_file(target) != "old") ::_exit(5);
      if (names_in(mnt) != std::vector<std::string>{"f"}) ::_exit(6);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  });
}

}  // namespace
