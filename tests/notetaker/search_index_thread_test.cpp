// The notes search index is built on a thread of its own; a process that cannot start one
// more thread (its user's process limit reached) goes on without it and says so, as it does
// for the notetaker's other threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "notetaker/notetaker.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Leaves this process's user no room for one more thread (as root, after becoming another
// user: the limit does not bind root); true when it could. `before` is the limit to restore.
bool refuse_threads(rlimit& before) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0))
    return false;
  if (::getrlimit(RLIMIT_NPROC, &before) != 0) return false;
  rlimit none = before;
  none.rlim_cur = 0;
  return ::setrlimit(RLIMIT_NPROC, &none) == 0;
}

}  // namespace

TEST(SearchIndexThread, AProcessThatCannotStartItGoesOnWithoutTheIndex) {
  namespace fs = std::filesystem;
  orvak::test::TempDir dir;
  // The other user writes the store in this folder.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  // In a fresh copy of this program: the user and the limit stay with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failures = 0;
        {
          rlimit before{};
          if (!refuse_threads(before)) {
            std::fprintf(stderr, "the process limit cannot be set here\n");
            std::_Exit(3);
          }
          orvak::test::LogCapture logs;
          orvak::shell::HeadlessApp app(dir / "data");
          auto created = orvak::notetaker::Notetaker::create(app, dir / "data");
          if (!created) {
            std::fprintf(stderr, "no notetaker: %s\n", created.error().c_str());
            std::_Exit(4);
          }
          try {
            orvak::notetaker::Notetaker::start_search_index_backfill(*created);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "start-up failed: %s\n", e.what());
            ++failures;
          }
          if (!logs.contains("the search index thread could not be started")) {
            std::fprintf(stderr, "not logged\n");
            ++failures;
          }
          ::setrlimit(RLIMIT_NPROC, &before);
        }
        std::error_code ec;
        fs::remove_all(dir.path(), ec);
        // Without the leak check at exit: its tracer cannot follow a process that changed its user.
        std::_Exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}
