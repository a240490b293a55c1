#pragma once
// The recording clock of one meeting: monotonic time since the start with the pauses left
// out. Every reader of "how long has this recorded" (the track writers, the capture loop, the
// status and auto-stop) asks this one clock, so both tracks stay aligned to it.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvak::notetaker::capture {

class CaptureClock {
public:
  using Instant = std::chrono::steady_clock::time_point;
  // The monotonic time source; tests inject their own to place pauses and pad edges exactly.
  using Now = std::function<Instant()>;

  // Starts the clock at the source's current time.
  explicit CaptureClock(Now now = [] { return std::chrono::steady_clock::now(); });

  Instant now() const { return now_(); }
  std::chrono::nanoseconds elapsed() const;
  bool is_paused() const;
  // A second pause keeps the first instant.
  void pause(Instant now);
  // Whether it was paused.
  bool resume(Instant now);
  // Where the monotonic instant `at` lies on the recording: negative before the start, none
  // inside a pause. A device's sample is placed by when it was captured, not by when it
  // reached the capture thread.
  std::optional<std::chrono::nanoseconds> position_of(Instant at) const;

private:
  Now now_;
  mutable std::mutex mutex_;
  Instant started_;
  std::optional<Instant> paused_since_;
  std::chrono::nanoseconds paused_total_{0};
  std::vector<std::pair<Instant, Instant>> pauses_;  // the ended pauses, in order
};

}  // namespace orvak::notetaker::capture
