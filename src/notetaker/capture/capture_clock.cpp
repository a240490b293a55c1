/*
 * Recorded time is reckoned in two ways: elapsed() subtracts a running pause total, while
 * position_of() walks the ended pauses to place a past instant. resume() feeds both under the
 * mutex; until then an open pause lives only in paused_since_.
 */
#include "notetaker/capture/capture_clock.h"

#include <algorithm>

namespace orvak::notetaker::capture {
namespace {
std::chrono::nanoseconds at_least_zero(std::chrono::nanoseconds d) { return d.count() < 0 ? std::chrono::nanoseconds(0) : d; }
}  // namespace

// now_ must stay declared before started_, whose initializer calls it.
CaptureClock::CaptureClock(Now now) : now_(std::move(now)), started_(now_()) {}

std::chrono::nanoseconds CaptureClock::elapsed() const {
  const Instant now = now_();  // before the lock, so a slow lock does not add time
  Instant started;
  std::optional<Instant> paused_since;
  std::chrono::nanoseconds paused_total;
  {
    std::lock_guard lock(mutex_);
    started = started_;
    paused_since = paused_since_;
    paused_total = paused_total_;
  }
  auto d = at_least_zero(now - started);
  d = at_least_zero(d - paused_total);
  // An open pause holds the result still: started at 0 s, 5 s already paused, paused again at 30
  // s, read at 40 s gives 40 - 5 - 10 = 25 s.
  if (paused_since) d = at_least_zero(d - at_least_zero(now - *paused_since));
  return d;
}

bool CaptureClock::is_paused() const {
  std::lock_guard lock(mutex_);
  return paused_since_.has_value();
}

void CaptureClock::pause(Instant now) {
  std::lock_guard lock(mutex_);
  if (!paused_since_) paused_since_ = now;
}

bool CaptureClock::resume(Instant now) {
  std::lock_guard lock(mutex_);
  if (!paused_since_) return false;
  paused_total_ += at_least_zero(now - *paused_since_);
  pauses_.emplace_back(*paused_since_, std::max(now, *paused_since_));
  paused_since_.reset();
  return true;
}

std::optional<std::chrono::nanoseconds> CaptureClock::position_of(Instant at) const {
  std::lock_guard lock(mutex_);
  if (paused_since_ && at >= *paused_since_) return std::nullopt;
  std::chrono::nanoseconds paused_before{0};
  for (const auto& [from, to] : pauses_) {
    if (at < from) break;
    // Pauses are half-open: the instant of resuming already counts as recorded.
    if (at < to) return std::nullopt;
    paused_before += to - from;
  }
  return (at - started_) - paused_before;
}

}  // namespace orvak::notetaker::capture
