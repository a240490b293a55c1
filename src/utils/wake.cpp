/*
 * Blocks threads on two flags set under mutex_: several notifications before a wait collapse into
 * one wake-up, the waiter that returns first clears pending_ for the others, and nothing here
 * resets closed_.
 */
#include "utils/wake.h"

namespace orvak {

void Wake::notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  changed_.notify_all();
}

void Wake::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool Wake::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ || closed_; });
  pending_ = false;
  return !closed_;
}

bool Wake::wait_until(std::chrono::system_clock::time_point until) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, until, [this] { return pending_ || closed_; });
  pending_ = false;
  return !closed_;
}

}  // namespace orvak
