// Cancellation tokens: shared copies, children, on-cancel callbacks and waits.

#include "async_runtime/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using orvak::async_runtime::CancellationToken;
using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneStateAndDroppingNeverCancels) {
  CancellationToken a;
  {
    CancellationToken copy = a;
    EXPECT_TRUE(copy.same_as(a));
  }
  EXPECT_FALSE(a.is_cancelled());
  CancellationToken b = a;
  // Cancelling through b shows in a, so a copy is a second handle to the same token and not a
  // snapshot.
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  b.cancel();  // a second cancel changes nothing
  EXPECT_TRUE(a.is_cancelled());
}

TEST(CancellationToken, ChildrenFollowTheirParentOnly) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  CancellationToken grandchild = child.child();
  // Cancellation travels downwards: it reaches the grandchild and leaves the parent untouched.
  child.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  CancellationToken second = parent.child();
  parent.cancel();
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());  // made after the parent was cancelled
}

TEST(CancellationToken, CallbacksRunOnceAndRegistrationsEnd) {
  CancellationToken t;
  int runs = 0, dropped_runs = 0;
  // The returned registration keeps the callback alive, so it has to be held in a variable. The
  // one named dropped ends with its block, before cancel(), and its callback is never run.
  auto kept = t.on_cancel([&] { ++runs; });
  {
    auto dropped = t.on_cancel([&] { ++dropped_runs; });
  }
  t.cancel();
  t.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped_runs, 0);
  int late = 0;
  auto after = t.on_cancel([&] { ++late; });  // already cancelled: runs at once
  // A plain int read straight after registration is enough, because the callback has finished by
  // the time on_cancel returns.
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, WaitWakesOnCancelFromAnotherThread) {
  CancellationToken t;
  // False means the time ran out; true, as below, means the token was cancelled.
  EXPECT_FALSE(t.wait_for(1ms));
  std::atomic<bool> waiting{false};
  std::thread canceller([&] {
    while (!waiting) std::this_thread::yield();
    t.child();  // a child made and dropped meanwhile does not matter
    t.cancel();
  });
  // The flag is raised before the wait begins, so the cancel may land before or during it, and the
  // wait must return true either way.
  waiting = true;
  EXPECT_TRUE(t.wait_for(std::chrono::hours(1)));
  canceller.join();
}
