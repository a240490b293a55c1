// Meeting tracks from devices whose clocks run off the system's, on a clock the test moves:
// continuous sound keeps no silence inside it, the tracks keep the recording's length and
// both stay on the one clock; a device that truly stopped still gets its zeros.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "notetaker/capture/clock_follower.h"
#include "tests/notetaker_capture/drifting_meeting.h"
#include "tests/support/temp_dir.h"

using namespace orvak::notetaker::capture;
using namespace std::chrono_literals;
using orvak::notetaker::capture::test::DriftingDevice;

namespace {

struct DriftingCase {
  std::string name;
  DriftingDevice me;
  DriftingDevice them;
  std::optional<std::chrono::milliseconds> gap;  // the one run of zeros the microphone's track is to hold
};

DriftingDevice drifting_device(uint32_t rate, double ppm, std::chrono::microseconds jitter) {
  DriftingDevice d;
  d.rate = rate;
  d.ppm = ppm;
  d.jitter = jitter;
  return d;
}
DriftingDevice stalling(DriftingDevice d, std::chrono::milliseconds at, std::chrono::milliseconds length) {
  d.stall_at = at;
  d.stall_for = length;
  return d;
}
DriftingDevice late_now_and_then(DriftingDevice d, std::chrono::seconds every, std::chrono::milliseconds by) {
  d.late_every = every;
  d.late_by = by;
  return d;
}

// Within this much the tracks keep the recording's length and their moments the true time:
// less than a listener notices between the two tracks.
constexpr double kDriftBoundMs = 40;

}  // namespace

TEST(DriftingDevices, ContinuousSoundKeepsNoSilenceAndBothTracksStayOnTheClock) {
  const std::vector<DriftingCase> cases = {
      {"slow", drifting_device(16000, -1000, 2ms), drifting_device(22050, 0, 2ms), std::nullopt},
      {"fast", drifting_device(16000, 1000, 2ms), drifting_device(22050, 0, 2ms), std::nullopt},
      {"none", drifting_device(16000, 0, 5ms), drifting_device(22050, 0, 5ms), std::nullopt},
      {"slow, a stamp 40 ms late now and then", late_now_and_then(drifting_device(16000, -1000, 2ms), 20s, 40ms),
       late_now_and_then(drifting_device(22050, 0, 2ms), 15s, 40ms), std::nullopt},
      {"a real gap", stalling(drifting_device(16000, 0, 2ms), 60s, 1000ms), drifting_device(22050, 0, 2ms), 1000ms},
      {"both off, one slow with a gap, one fast", stalling(drifting_device(16000, -300, 2ms), 90s, 700ms),
       drifting_device(22050, 200, 2ms), 700ms},
  };
  for (const DriftingCase& c : cases) {
    SCOPED_TRACE(c.name);
    orvak::test::TempDir dir;
    const auto f = orvak::notetaker::capture::test::record_drifting_meeting(dir.path(), c.me, c.them, 240s);
    EXPECT_NEAR(f.recorded_s, 240.0, 0.001);
    for (const orvak::notetaker::capture::test::TrackFigures* t : {&f.me, &f.them}) {
      const bool me = t == &f.me;
      SCOPED_TRACE(me ? "me" : "them");
      const auto gap = me ? c.gap : std::nullopt;
      if (gap) {
        // The device's silence is kept, once and at its own length.
        EXPECT_EQ(t->zero_runs, 1u);
        EXPECT_NEAR(static_cast<double>(t->zeros_inside) / c.me.rate * 1000.0, static_cast<double>(gap->count()),
                    kDriftBoundMs);
      } else {
        EXPECT_EQ(t->zero_runs, 0u) << t->zeros_inside << " zeros";
      }
      EXPECT_LE(std::abs(t->length_off_ms), kDriftBoundMs);
      EXPECT_EQ(t->markers, t->markers_expected);
      EXPECT_GT(t->markers_expected, 20u);
      EXPECT_LE(t->worst_marker_off_ms, kDriftBoundMs);
      const auto& device = me ? c.me : c.them;
      if (device.ppm == 0) {
        EXPECT_EQ(t->sound, t->delivered) << "a device on the clock keeps its samples untouched";
      }
    }
    EXPECT_LE(f.worst_track_offset_ms, kDriftBoundMs);
  }
}

// The corrections: a single sample at a time, spread over the chunk, the mean of its
// neighbours when inserted; none while the track settles, nor while the lag stays within 20 ms
// of where it settled, nor for a lag that jumped there.
TEST(DriftingDevices, CorrectionsAreSingleSamplesSpreadOut) {
  std::vector<float> chunk(100);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i + 1);
  for (const double off : {40.0, -40.0}) {
    SCOPED_TRACE(off);
    ClockFollower follower(1000);  // 100 samples are 100 ms, a lag of 1 is 1 ms
    // Settling 25 ms early (a pipe's steady offset), then 19 ms from there: left as it is.
    for (int k = 0; k < 50; ++k) EXPECT_EQ(follower.follow(chunk, -25.0), chunk);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(follower.follow(chunk, -25.0 + 19.0 * (off > 0 ? 1 : -1)), chunk);
    EXPECT_EQ(follower.inserted() + follower.dropped(), 0u);
    // A jump far off is the stream's timing moving: the track is kept at the new lag.
    ClockFollower jumped(1000);
    for (int k = 0; k < 50; ++k) (void)jumped.follow(chunk, -25.0);
    for (int k = 0; k < 200; ++k) EXPECT_EQ(jumped.follow(chunk, -25.0 + off), chunk);
    EXPECT_EQ(jumped.inserted() + jumped.dropped(), 0u);
    // Drifting further off: one sample at a time, never at a chunk's edge.
    std::vector<float> out;
    double lag = -25.0 + 19.0 * (off > 0 ? 1 : -1);
    for (int k = 0; k < 400 && follower.inserted() + follower.dropped() == 0; ++k) {
      if (std::abs(lag + 25.0) < std::abs(off)) lag += off / 40.0;
      out = follower.follow(chunk, lag);
    }
    if (off > 0) {
      ASSERT_EQ(follower.inserted(), 1u);
      EXPECT_EQ(follower.dropped(), 0u);
      ASSERT_EQ(out.size(), chunk.size() + 1);
      size_t inserted = 0;
      for (size_t i = 1; i + 1 < out.size(); ++i) {
        if (std::floor(out[i]) == out[i]) continue;
        EXPECT_EQ(out[i], 0.5f * (out[i - 1] + out[i + 1]));
        ++inserted;
      }
      EXPECT_EQ(inserted, 1u);
    } else {
      ASSERT_EQ(follower.dropped(), 1u);
      EXPECT_EQ(follower.inserted(), 0u);
      ASSERT_EQ(out.size(), chunk.size() - 1);
      EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
      EXPECT_EQ(out.front(), chunk.front());
      EXPECT_EQ(out.back(), chunk.back());
    }
  }
}
