#include "notetaker/capture/clock_follower.h"

#include <algorithm>
#include <cmath>

namespace orvak::notetaker::capture {
namespace {
// Seconds of audio the lag is smoothed over: the stream's timing jitters by a few ms from
// chunk to chunk (20 at most on a loaded machine), a device's drift builds up over minutes.
constexpr double kSmoothing = 2.0;
// Seconds within which a chunk's lag counts fully towards the smoothed one; more is jitter
// or a device's hiccup and counts as this much.
constexpr double kLagStep = 0.05;
// Seconds of audio over which the lag the track settles at is taken, after the track was
// placed on the clock and after each stamp that jumped: a device's stamps sit a steady few ms
// (a pipe's tens) off where its first chunk put the track, and only a change from there is
// drift.
constexpr double kSettle = 5.0;
// Chunks whose lag is this far from the smoothed one (seconds) for kJumpLasts seconds of audio
// in a row are a jump in the stream's timing (a busy server, a device catching up), not drift:
// corrections wait until the lag has settled again. A single late stamp is only jitter.
constexpr double kJump = 0.025;
constexpr double kJumpLasts = 0.05;
// Corrections begin once the smoothed lag has stayed this far (seconds) from where the track
// is kept for kPersist seconds of audio, and go on until it is back within kHold: a device
// whose timing only wanders (a pipe fed by a thread that waits for a core) keeps every sample
// untouched, a drifting one is held kHold plus what kCatchUp leaves from where it settled.
// A lag that settles anew further than kStart from there is the device's timing that moved,
// and the track is kept at the new lag.
constexpr double kStart = 0.02;
constexpr double kPersist = 2.0;
constexpr double kHold = 0.005;
// Seconds in which the lag past kHold is corrected, at most one sample in 200: that follows a
// device 5,000 ppm off, far more than a headset is.
constexpr double kCatchUp = 5.0;
constexpr double kMaxCorrection = 1.0 / 200.0;
}  // namespace

void ClockFollower::restart() {
  lag_ = 0;
  anchored_ = false;
  resettle();
}

void ClockFollower::resettle() {
  settling_ = true;
  settle_sum_ = 0;
  settle_samples_ = 0;
  correcting_ = false;
  beyond_ = 0;
  pending_ = 0;
}

std::vector<float> ClockFollower::follow(std::span<const float> samples, double lag) {
  const size_t n = samples.size();
  if (n == 0) return {};
  const double rate = static_cast<double>(rate_);
  const double step = kLagStep * rate;
  const double seen = std::clamp(lag, lag_ - step, lag_ + step);
  outlying_ = std::abs(lag - lag_) > kJump * rate ? outlying_ + static_cast<double>(n) : 0;
  if (outlying_ >= kJumpLasts * rate) {
    resettle();
    outlying_ = 0;
  }
  lag_ += std::min(1.0, static_cast<double>(n) / (kSmoothing * rate)) * (seen - lag_);

  if (settling_) {
    settle_sum_ += seen * static_cast<double>(n);
    settle_samples_ += static_cast<double>(n);
    if (settle_samples_ >= kSettle * rate) {
      settling_ = false;
      const double settled = settle_sum_ / settle_samples_;
      if (!anchored_ || std::abs(settled - anchor_) > kStart * rate) anchor_ = settled;
      anchored_ = true;
    }
  }
  const double off = lag_ - anchor_;
  if (!settling_ && !correcting_) {
    beyond_ = std::abs(off) > kStart * rate ? beyond_ + static_cast<double>(n) : 0;
    correcting_ = beyond_ >= kPersist * rate;
  }
  const double past = std::abs(off) - kHold * rate;
  if (correcting_ && past <= 0) {
    correcting_ = false;
    beyond_ = 0;
  }
  if (correcting_) {
    const double speed = std::min(past / (kCatchUp * rate), kMaxCorrection);
    pending_ += std::copysign(speed * static_cast<double>(n), off);
  } else {
    pending_ = 0;
  }
  const double whole = std::trunc(pending_);
  pending_ -= whole;
  const auto count = static_cast<size_t>(std::min(std::abs(whole), static_cast<double>(n)));

  std::vector<float> out;
  if (count == 0) {
    out.assign(samples.begin(), samples.end());
  } else {
    out.reserve(whole > 0 ? n + count : n - count);
    size_t from = 0;
    for (size_t j = 0; j < count; ++j) {
      const size_t at = (2 * j + 1) * n / (2 * count);  // evenly spread, never at the chunk's edge twice
      out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                 samples.begin() + static_cast<std::ptrdiff_t>(at));
      if (whole > 0) {
        const float left = at > 0 ? samples[at - 1] : last_;
        out.push_back(0.5f * (left + samples[at]));
        from = at;
      } else {
        from = at + 1;
      }
    }
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
    if (whole > 0) {
      inserted_ += count;
      lag_ -= static_cast<double>(count);
    } else {
      dropped_ += count;
      lag_ += static_cast<double>(count);
    }
  }
  if (!out.empty()) last_ = out.back();
  return out;
}

}  // namespace orvak::notetaker::capture
