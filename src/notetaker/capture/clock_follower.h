#pragma once
// Keeps a stamped track on the recording clock when its device's clock runs a little fast or
// slow (USB and Bluetooth headsets are commonly tens to hundreds of ppm off). Each chunk's
// lag (where its capture time lies on the clock, less where the track ends) is smoothed over
// seconds, so that the stream's timing jitter does not move the track, and the lag the track
// settles at in its first seconds is where it is kept: once the smoothed lag has stayed 20 ms
// from there for seconds, single samples are inserted (the mean of their neighbours) or
// dropped, spread evenly and at most one in 200, until it is back within 5 ms. A jump in the
// stream's timing pauses the corrections until the lag has settled again. A device on the
// clock is never touched; one off it neither leaves silence in the words nor runs past the
// recording.

#include <cstdint>
#include <span>
#include <vector>

namespace orvak::notetaker::capture {

class ClockFollower {
public:
  explicit ClockFollower(uint32_t sample_rate) : rate_(sample_rate) {}

  // The samples of one chunk that continues the track, `lag` samples after the track's end
  // (negative: before it), with the corrections it calls for; the track's end moves by the
  // size of the result.
  std::vector<float> follow(std::span<const float> samples, double lag);
  // The track was put back onto the clock at once (zeros for a device that stopped, the
  // track's first chunk): the smoothed lag starts again from 0 and settles anew.
  void restart();

  double smoothed_lag() const { return lag_; }
  // Samples inserted and dropped so far.
  uint64_t inserted() const { return inserted_; }
  uint64_t dropped() const { return dropped_; }

private:
  void resettle();
  uint32_t rate_;
  double lag_ = 0;      // samples: smoothed, less the corrections made since
  bool anchored_ = false;
  double anchor_ = 0;     // samples: the lag the track is kept at
  bool settling_ = true;  // no corrections until the lag has settled
  bool correcting_ = false;
  double beyond_ = 0;    // samples for which the lag has stayed off without corrections
  double outlying_ = 0;  // samples in a row whose lag was far from the smoothed one
  double settle_sum_ = 0;  // while settling: the lags weighted by their chunks' sizes
  double settle_samples_ = 0;
  double pending_ = 0;  // the fraction of a correction not made yet
  float last_ = 0;      // the track's last sample, the left neighbour of an insert at 0
  uint64_t inserted_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace orvak::notetaker::capture
