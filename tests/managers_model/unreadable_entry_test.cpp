// One entry of the models folder that the file system cannot read: the scan warns, skips it
// and still offers every model listed after it; a listing that keeps failing ends instead of
// spinning. The failure is injected at the boundary: this program's own readdir stands in
// front of the C library's for the one folder a case names.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "managers/model/model_manager.h"
#include "tests/support/hub_layout.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;
using namespace orvak::managers::model;

namespace {

std::mutex g_mu;
std::string g_folder;          // the folder whose listing fails
int g_fail_at = -1;            // the step that fails (0 is the first), or -1
bool g_fail_always = false;    // every step from g_fail_at on
std::map<DIR*, int> g_steps;   // steps taken per open listing of that folder

using ReaddirFn = struct dirent* (*)(DIR*);
ReaddirFn real_readdir() {
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
  static ReaddirFn fn = reinterpret_cast<ReaddirFn>(::dlsym(RTLD_NEXT, "readdir64"));
#else
  static ReaddirFn fn = reinterpret_cast<ReaddirFn>(::dlsym(RTLD_NEXT, "readdir"));
#endif
  return fn;
}

std::string folder_of(DIR* d) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(::dirfd(d));
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

struct Injected {
  Injected(const fs::path& folder, int at, bool always) {
    std::lock_guard lock(g_mu);
    g_folder = fs::canonical(folder).string();
    g_fail_at = at;
    g_fail_always = always;
    g_steps.clear();
  }
  ~Injected() {
    std::lock_guard lock(g_mu);
    g_folder.clear();
    g_fail_at = -1;
  }
};

}  // namespace

// Takes the step (so the entry is gone) and reports it unreadable.
extern "C" struct dirent* readdir(DIR* d) {
  bool fail = false;
  {
    std::lock_guard lock(g_mu);
    if (g_fail_at >= 0 && !g_folder.empty() && folder_of(d) == g_folder) {
      int step = g_steps[d]++;
      fail = step == g_fail_at || (g_fail_always && step > g_fail_at);
    }
  }
  struct dirent* e = real_readdir()(d);
  if (fail) {
    errno = EIO;
    return nullptr;
  }
  return e;
}

TEST(CustomModels, AnUnreadableEntryIsSkippedWithAWarningAndTheScanGoesOn) {
  orvak::test::IsolatedHome home;
  const fs::path dir = home.dir() / "models";
  fs::create_directories(dir);
  for (const char* name : {"one.bin", "two.bin", "three.bin", "four.bin", "five.bin"}) orvak::test::touch(dir / name);
  // "." and ".." come first or among them; failing the fourth step loses one entry at most.
  orvak::test::LogCapture logs;
  ModelRegistry reg;
  {
    Injected fault(dir, 3, false);
    ASSERT_FALSE(ModelManager::discover_custom_models(dir, reg));
  }
  std::size_t found = 0;
  for (const char* id : {"one", "two", "three", "four", "five"}) found += reg.count(id);
  EXPECT_GE(found, 4u) << "the scan ended at the unreadable entry";
  int warned = 0;
  for (const auto& r : logs.records()) warned += r.message == "Failed to read directory entry: Input/output error";
  EXPECT_EQ(warned, 1);

  // Without the fault every model is there.
  ModelRegistry all;
  ASSERT_FALSE(ModelManager::discover_custom_models(dir, all));
  EXPECT_EQ(all.size(), 5u);
}

TEST(CustomModels, AListingThatKeepsFailingEnds) {
  orvak::test::IsolatedHome home;
  const fs::path dir = home.dir() / "models";
  fs::create_directories(dir);
  orvak::test::touch(dir / "one.bin");
  ModelRegistry reg;
  Injected fault(dir, 0, true);
  EXPECT_FALSE(ModelManager::discover_custom_models(dir, reg));
  EXPECT_TRUE(reg.empty());
}
