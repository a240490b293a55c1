// The set-up's package step while another installation holds the package manager's lock (a
// desktop's unattended upgrades, a second terminal): it says once that it waits, and succeeds
// once the lock is free. The lock is dpkg's own, held by this program as another installation
// holds it; the apt-get that waits for it has nothing to do (a package that is installed, with
// upgrades refused), so nothing on the machine changes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWaiting =
    "setup: another package installation is running; waiting for it to finish (up to 10 minutes)";

// dpkg's two locks, taken in the order apt takes them, as the write locks another installation
// holds; closing the files releases them (also when this program ends).
class PackageManagerLock {
public:
  ~PackageManagerLock() { release(); }
  // False when the locks cannot be opened, or another installation keeps them past `deadline`.
  bool take(std::chrono::milliseconds deadline) {
    for (const char* path : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
      int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0640);
      if (fd < 0) return false;
      fds_.push_back(fd);
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      if (!orvak::test::wait_until([&] { return ::fcntl(fd, F_SETLK, &l) == 0; }, deadline)) return false;
    }
    return true;
  }
  void release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

private:
  std::vector<int> fds_;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Setup, WaitsForAnotherInstallationToFinishAndThenSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "the package manager's lock is root's";
  const std::string source = orvak::test::source_dir().string();
  PackageManagerLock lock;
  if (!lock.take(120s)) GTEST_SKIP() << "the package manager's lock is not ours to take (another installation runs)";

  orvak::test::TempDir dir;
  orvak::test::ChildProcess setup(
      "/bin/bash",
      {"-c", "source \"$1/scripts/lib/setup.sh\" && apt_get install -y -qq --no-upgrade bash", "setup", source}, {},
      dir.path());
  ASSERT_TRUE(orvak::test::wait_until([&] { return setup.err().find(kWaiting) != std::string::npos; }, 180s))
      << setup.err();
  EXPECT_FALSE(setup.wait(0ms).has_value()) << "it ended instead of waiting: " << setup.err();
  lock.release();  // the other installation finishes
  EXPECT_EQ(setup.wait(300s), 0) << setup.err();
  EXPECT_EQ(count_of(setup.err(), kWaiting), 1u) << setup.err();
}

}  // namespace
