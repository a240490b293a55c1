#pragma once

// A wake-up for a thread that sleeps until something it watches changed, or until a moment
// it computed came. A notification given while the thread was busy is kept for its next wait,
// so nothing that changed between two waits is missed.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvak {

class Wake {
public:
  void notify();
  // Ends every wait for good (the watched object is going away).
  void close();
  // Returns at once when notified since the last wait, else when notified; false once closed.
  bool wait();
  // As wait, but returns at `until` at the latest. A wall-clock moment, so that a suspended
  // computer or a clock set forward does not stretch the sleep past it.
  bool wait_until(std::chrono::system_clock::time_point until);

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool closed_ = false;
};

}  // namespace orvak
