// The Whisper engine's threads for one run: whisper.cpp's own choice, cut to the cores the
// process may run on, and to the free cores while other programs keep the machine busy.
#include "murmex_core/whisper/job_threads.h"
#include "tests/support/busy_cores.h"
#include "tests/support/wait.h"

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

// Threads spinning on every core, two for each, are seen by the reading of the machine once
// they run (the count cannot tell this process's threads from another program's).
TEST(JobThreads, TheMachinesReadingSeesThreadsReadyOnEveryCore) {
  const MachineLoad quiet = read_machine_load();
  if (quiet.usable < quiet.online) GTEST_SKIP() << "this process may not use every core, so the count is not read";
  orvak::test::BusyCores spinning(2);
  EXPECT_TRUE(orvak::test::wait_until([&] { return read_machine_load().others_running >= quiet.online; }))
      << spinning.threads() << " spinning";
  JobThreads threads;
  EXPECT_EQ(threads.choose(4, read_machine_load()), 1);
}

// One session's jobs: all of whisper.cpp's threads while a core is free for each, fewer while
// other programs keep the cores busy, and the count set aside while it shows work that leaves
// our threads their cores (a build at a lower priority), until a job shows them starved.
TEST(JobThreads, FewerThreadsOnlyWhileNoCoreIsFreeForThem) {
  const MachineLoad quiet{15, 15, 0}, partly{15, 15, 13}, busy{15, 15, 15}, pinned{4, 15, 0};  // pinned: count not read
  JobThreads jobs;
  EXPECT_EQ(jobs.choose(4, quiet), 4);
  EXPECT_EQ(jobs.choose(4, partly), 2);
  EXPECT_EQ(jobs.choose(4, busy), 1);
  EXPECT_EQ(jobs.choose(2, busy), 1);
  EXPECT_EQ(jobs.choose(4, pinned), 4);
  EXPECT_EQ(jobs.choose(4, MachineLoad{2, 2, 5}), 1);

  // The one thread shared its core with a busy program: the count stands.
  EXPECT_EQ(jobs.choose(4, busy), 1);
  jobs.finished({1, 2.0, 1.0});
  EXPECT_EQ(jobs.choose(4, busy), 1);
  // A job too short to tell changes nothing.
  jobs.finished({1, 0.1, 0.1});
  EXPECT_EQ(jobs.choose(4, busy), 1);
  // It had its core all the time: the busy programs leave us our cores.
  jobs.finished({1, 2.0, 1.9});
  EXPECT_EQ(jobs.choose(4, busy), 4);
  jobs.finished({4, 1.0, 3.5});
  EXPECT_EQ(jobs.choose(4, busy), 4);
  // Four threads that got a fifth of their time: the count holds again.
  jobs.finished({4, 5.0, 4.0});
  EXPECT_EQ(jobs.choose(4, busy), 1);
  EXPECT_EQ(jobs.choose(4, quiet), 4);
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
  MachineLoad load{0, 0, -1};
  orvak::test::BusyCores spinning(2);  // the count, were it read, would show no core free
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = usable_cores();
    threads = threads_for_job(4, seen);
    load = read_machine_load();
  });
  pinned.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(threads, 1);
  // The machine's count covers every core, so a thread pinned to fewer does not read it.
  EXPECT_EQ(load.usable, 1);
  if (load.online > 1) {
    EXPECT_EQ(load.others_running, 0);
  }
}

}  // namespace
}  // namespace murmex_whisper
