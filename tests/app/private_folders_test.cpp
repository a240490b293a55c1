// The real `orvak` keeps what it writes to itself: after a start in fresh folders, and after a
// start over folders an earlier version left open to others, no file or folder of the data,
// state and cache folders gives group or other any access (the databases' side files
// included).
#include <sys/stat.h>

#include <fstream>

#include "tests/desktop_shell/controlled_desktop.h"
#include "utils/sqlite/sqlite.h"

namespace fs = std::filesystem;

namespace {

class PrivateFolders : public orvak::test::ControlledDesktop {
protected:
  std::vector<fs::path> roots() const {
    return {dir / "data" / "co.kalvorend.orvak", dir / "state" / "co.kalvorend.orvak", dir / "cache" / "co.kalvorend.orvak"};
  }
  // Every entry below the roots (the roots too) that others may read, write or enter.
  std::vector<std::string> open_to_others(std::size_t& seen) const {
    std::vector<std::string> open;
    for (const auto& root : roots()) {
      std::vector<fs::path> entries{root};
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
      for (const auto& p : entries) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode)) continue;
        ++seen;
        if (st.st_mode & 077) {
          char mode[8];
          std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
          open.push_back(p.lexically_relative(dir.path()).string() + " " + mode);
        }
      }
    }
    return open;
  }
  ::testing::AssertionResult all_private() const {
    std::size_t seen = 0;
    auto open = open_to_others(seen);
    if (seen < 6) return ::testing::AssertionFailure() << "only " << seen << " entries were made";
    if (open.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << open.size() << " of " << seen << " entries are open to others:";
    for (const auto& o : open) failure << "\n  " << o;
    return failure;
  }
};

TEST_F(PrivateFolders, AFreshStartMakesEveryFileOwnerOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A write of each kind while it runs: a setting, and the notes database's write-ahead log.
  auto changed = control->invoke("main", "change_audio_feedback_setting", {{"enabled", true}});
  ASSERT_TRUE(changed.ok) << changed.error;
  ASSERT_TRUE(orvak::test::wait_until([&] { return fs::exists(data_dir() / "settings_store.json"); }));
  EXPECT_TRUE(fs::exists(data_dir() / "history.db"));
  EXPECT_TRUE(all_private()) << "while running";
  stop();
  EXPECT_TRUE(all_private()) << "after the end";
}

TEST_F(PrivateFolders, AStartClosesWhatAnEarlierVersionLeftOpen) {
  for (const auto& root : roots()) fs::create_directories(root / "older");
  {
    orvak::utils::sqlite::OpenOptions options;
    auto db = orvak::utils::sqlite::Connection::open((data_dir() / "history.db").string(), options);
    ASSERT_TRUE(db) << db.error();
  }
  { std::ofstream(dir / "state" / "co.kalvorend.orvak" / "older" / "left.txt") << "x"; }
  { std::ofstream(dir / "cache" / "co.kalvorend.orvak" / "older" / "left.bin") << "x"; }
  for (const auto& root : roots())
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
      fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644));
  for (const auto& root : roots()) fs::permissions(root, fs::perms(0755));
  std::size_t seen = 0;
  ASSERT_FALSE(open_to_others(seen).empty());

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(all_private());
  stop();
}

}  // namespace
