// The Whisper engine's threads for one run: whisper.cpp's own choice, cut to the cores that no
// other thread keeps busy as the run starts.
#include "murmex_core/whisper/job_threads.h"
#include "tests/support/busy_cores.h"

#include <gtest/gtest.h>

namespace murmex_whisper {
namespace {

TEST(JobThreads, TheChoiceIsCutToTheFreeCoresAndNeverBelowOne) {
  struct Case {
    int wanted, usable, busy, expected;
  };
  const Case cases[] = {
      {4, 8, 0, 4},   // a quiet machine: whisper.cpp's four
      {4, 8, 1, 4},   // the desktop's own thread beside it
      {4, 8, 5, 3},   // three cores left
      {4, 8, 8, 1},   // every core busy
      {4, 8, 40, 1},  // more ready threads than cores
      {4, 2, 0, 2},   // a process allowed two cores
      {2, 8, 0, 2},   // fewer wanted than free
  };
  for (const Case& c : cases)
    EXPECT_EQ(threads_for_job(c.wanted, CoreUse{c.usable, c.busy}), c.expected)
        << c.wanted << " wanted, " << c.busy << " busy of " << c.usable;
}

// The count of ready threads is read from the system as it is: threads of this process that
// spin, two for every core (the count may miss one that moves between cores as it is read),
// leave a run one thread.
TEST(JobThreads, ThreadsSpinningOnEveryCoreLeaveTheRunOne) {
  const CoreUse quiet = read_core_use();
  EXPECT_GE(quiet.usable, 1);
  orvak::test::BusyCores spinning(2);
  const CoreUse busy = read_core_use();
  EXPECT_GE(busy.busy_elsewhere, busy.usable) << spinning.threads() << " spinning";
  EXPECT_EQ(threads_for_job(4, busy), 1);
}

}  // namespace
}  // namespace murmex_whisper
