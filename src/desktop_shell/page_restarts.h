#pragma once
// How often a window's page is loaded again after its web process ended: at most kPerMinute
// times within any minute, so that a page that brings its process down at once does not loop.

#include <chrono>
#include <cstddef>
#include <deque>

namespace orvak::desktop_shell {

class PageRestarts {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kPerMinute = 3;

  // True, and counted, when a restart at `now` keeps within the limit.
  bool allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= std::chrono::minutes(1)) recent_.pop_front();
    if (recent_.size() >= kPerMinute) return false;
    recent_.push_back(now);
    return true;
  }

private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace orvak::desktop_shell
