/*
 * Drives the async runtime and its thread pool through their public calls and checks what comes
 * back from tasks, blocking jobs and a stop. Latches, promises and futures force the interleaving
 * a test needs, so a job is known to be running or queued before the next step. Many lambdas
 * capture locals of the test by reference, so a test has to wait for its jobs before those locals
 * go away.
 */
#include "async_runtime/async_runtime.h"
#include "async_runtime/run_blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvak::async_runtime {
namespace {

TEST(AsyncRuntime, TasksRunConcurrentlyAndWaitForBlockingJobs) {
  AsyncRuntime runtime;
  // Three tasks that each wait for the other two prove that they run at once.
  std::latch all_started(3);
  std::latch all_done(3);
  std::atomic<int> sum{0};
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(runtime.spawn([&, i] {
      // A runtime that ran these tasks one after another would hang here, since the first would
      // wait for two that never start.
      all_started.arrive_and_wait();
      auto doubled = runtime.spawn_blocking([i] { return 2 * i; });
      // The task thread blocks in get() while the job runs elsewhere. The jobs give 2, 4 and 6,
      // hence the 12 below.
      sum += doubled.get();
      all_done.count_down();
    }));
  }
  all_done.wait();
  EXPECT_EQ(sum.load(), 12);
}

TEST(AsyncRuntime, BlockingJobCarriesItsException) {
  AsyncRuntime runtime;
  // The explicit return type is needed: a body that only throws would deduce void, and the future
  // would not be one of int.
  auto failing = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  try {
    failing.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
  auto unit = runtime.spawn_blocking([] {});
  unit.get();
}

TEST(AsyncRuntime, RunBlockingAnswersTheValueOrWhyThereIsNone) {
  AsyncRuntime runtime;
  auto value = run_blocking(&runtime, [] { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  EXPECT_TRUE(run_blocking(&runtime, [] {}));

  auto thrown = run_blocking(&runtime, []() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "disk gone");
  // An int has no what() to quote, so a fixed text stands in for the message.
  auto odd = run_blocking(&runtime, [] { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "unknown exception");

  // A null runtime is an ordinary error result, worded differently from the stopped one below.
  auto absent = run_blocking(nullptr, [] { return 1; });
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "the async runtime is not running");
  runtime.stop();
  auto stopped = run_blocking(&runtime, [] { return 1; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the async runtime has stopped");
}

// Two jobs posted back to back while one thread idles: the idle thread takes the first, and
// the second must get a thread of its own instead of waiting behind a job that runs long
// (a download spawned just after its stall watchdog once waited behind it for 60 s).
TEST(Pool, JobsPostedWhileOneThreadIdlesEachGetAThread) {
  // Whether the idle thread has woken before the second post is a matter of timing, so one round
  // could pass by luck.
  for (int round = 0; round < 200; ++round) {
    // A pool with exactly one thread, idle.
    Pool pool("test-pool", 64);
    std::promise<void> warmed;
    ASSERT_TRUE(pool.post([&] { warmed.set_value(); }));
    // The promise is set while the job still runs, so the thread may not be idle yet; the loop on
    // idle_count() closes that gap.
    warmed.get_future().wait();
    while (pool.idle_count() != 1) std::this_thread::yield();
    std::promise<void> release_long;
    std::shared_future<void> released = release_long.get_future().share();
    std::promise<void> second_ran;
    // The job holds its own copy of the shared_future; a plain future can only be moved, which
    // would make the lambda uncopyable.
    ASSERT_TRUE(pool.post([released] { released.wait(); }));
    ASSERT_TRUE(pool.post([&] { second_ran.set_value(); }));
    auto status = second_ran.get_future().wait_for(std::chrono::seconds(30));
    // The long job is released before the check, so it also ends when the ASSERT returns early.
    release_long.set_value();
    ASSERT_EQ(status, std::future_status::ready) << "round " << round << ": the second task waited behind the first";
  }
}

TEST(AsyncRuntime, ATaskThatThrowsLeavesTheRuntimeServing) {
  // With a single task thread, the second task runs only if the exception neither ended the
  // process nor cost the pool its capacity.
  AsyncRuntime runtime({.task_threads = 1, .blocking_threads = 1});
  ASSERT_TRUE(runtime.spawn([] { throw std::logic_error("handler fault"); }));
  std::promise<std::string> next;
  ASSERT_TRUE(runtime.spawn([&] { next.set_value("served"); }));
  EXPECT_EQ(next.get_future().get(), "served");
}

TEST(AsyncRuntime, WorkBeyondTheThreadLimitQueuesInOrder) {
  // One thread makes the queue order visible; with two, appends could swap even if tasks were
  // taken in order.
  AsyncRuntime runtime({.task_threads = 1, .blocking_threads = 1});
  std::mutex mutex;
  std::string order;
  std::latch done(4);
  for (char c : std::string("abcd")) {
    runtime.spawn([&, c] {
      {
        std::lock_guard lock(mutex);
        order += c;
      }
      done.count_down();
    });
  }
  // The count_down calls happen before this wait returns, so order can be read without the mutex.
  done.wait();
  EXPECT_EQ(order, "abcd");
}

TEST(AsyncRuntime, AfterStopNothingIsTakenAndBlockingJobsSaySo) {
  AsyncRuntime runtime;
  runtime.stop();
  EXPECT_FALSE(runtime.spawn([] {}));
  auto job = runtime.spawn_blocking([] { return 1; });
  // A refused job still yields a future, holding a runtime_error. That differs from the
  // future_error of a job dropped from the queue, which derives from logic_error.
  EXPECT_THROW(job.get(), std::runtime_error);
}

TEST(AsyncRuntime, StopWaitsForARunningJobWithinTheGrace) {
  AsyncRuntime runtime;
  std::latch started(1);
  std::atomic<bool> finished{false};
  runtime.spawn([&] {
    started.count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  // Without this wait, stop() could come before the task began, and the test would no longer be
  // about a running job.
  started.wait();
  runtime.stop(std::chrono::seconds(60));
  EXPECT_TRUE(finished.load());
}

TEST(AsyncRuntime, QueuedButNotStartedBlockingJobBreaksItsFutureOnStop) {
  AsyncRuntime runtime({.task_threads = 1, .blocking_threads = 1});
  std::latch release(1);
  std::latch holding(1);
  auto first = runtime.spawn_blocking([&] {
    holding.count_down();
    release.wait();
  });
  // Once the first job holds the sole blocking thread, the second can only sit in the queue.
  holding.wait();
  auto second = runtime.spawn_blocking([] { return 7; });
  // stop() waits for the first job, which needs the release below, so it must run on another
  // thread.
  std::thread stopper([&] { runtime.stop(std::chrono::seconds(60)); });
  // The queued job is dropped at once, before the running one is let go.
  EXPECT_THROW(second.get(), std::future_error);
  release.count_down();
  stopper.join();
  first.get();
}

}  // namespace
}  // namespace orvak::async_runtime
