// The Whisper engine's threads for one run: whisper.cpp's own choice, cut to the cores the
// process may run on, whatever other programs keep busy.
#include "murmex_core/whisper/job_threads.h"
#include "tests/support/busy_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace murmex_whisper {
namespace {

TEST(JobThreads, TheChoiceIsCutToTheUsableCoresAndNeverBelowOne) {
  struct Case {
    int wanted, usable, expected;
  };
  const Case cases[] = {
      {4, 15, 4},  // whisper.cpp's four on a machine with more cores
      {4, 4, 4},   // as many cores as threads
      {4, 2, 2},   // a process allowed two cores
      {4, 1, 1},   // pinned to one core
      {2, 8, 2},   // fewer wanted than usable
      {1, 8, 1},   // one wanted
      {4, 0, 1},   // a count of cores that could not be read still leaves one thread
  };
  for (const Case& c : cases)
    EXPECT_EQ(threads_for_job(c.wanted, c.usable), c.expected) << c.wanted << " wanted, " << c.usable << " usable";
}

// Threads that spin on every core (two for each) take no thread from the run: the choice
// follows the cores the process may use, not what else is ready to run on them.
TEST(JobThreads, ThreadsSpinningOnEveryCoreLeaveTheRunItsThreads) {
  const int usable = usable_cores();
  ASSERT_GE(usable, 1);
  orvak::test::BusyCores spinning(2);
  EXPECT_EQ(usable_cores(), usable) << spinning.threads() << " spinning";
  EXPECT_EQ(threads_for_job(4, usable_cores()), std::min(4, usable));
}

// A thread allowed a single core (as `taskset -c 3` would start a process) gets a single thread
// for its run.
TEST(JobThreads, AProcessPinnedToOneCoreRunsOneThread) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int seen = 0, threads = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = usable_cores();
    threads = threads_for_job(4, seen);
  });
  pinned.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(threads, 1);
}

}  // namespace
}  // namespace murmex_whisper
