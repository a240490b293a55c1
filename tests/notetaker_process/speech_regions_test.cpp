// Finding speech in a 16 kHz track by frame energy: threshold, bridging, minimum length,
// splitting at the quietest frame and padding.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "notetaker/process/speech_regions.h"

using namespace orvak::notetaker::process;

namespace {

constexpr size_t F = kRegionFrame;

// A track built frame by frame: each run is a number of frames at a constant level.
struct Stretch {
  size_t frames;
  float level;
};
std::vector<float> track(const std::vector<Stretch>& runs) {
  std::vector<float> out;
  for (const auto& r : runs) out.insert(out.end(), r.frames * F, r.level);
  return out;
}

std::vector<SpeechRegion> regions(const std::vector<Stretch>& runs) {
  auto t = track(runs);
  return find_speech_regions(t);
}

// Frames of speech [a, b) padded and clamped to a buffer of `frames` frames.
SpeechRegion padded(size_t a, size_t b, size_t frames) {
  size_t s = a * F > kRegionPadding ? a * F - kRegionPadding : 0;
  return {s, std::min(b * F + kRegionPadding, frames * F)};
}

TEST(SpeechRegions, TooShortOrSilentBuffersHaveNone) {
  std::vector<float> loud(479, 0.5f);
  EXPECT_TRUE(find_speech_regions(loud).empty());
  EXPECT_TRUE(find_speech_regions(std::vector<float>(100 * F, 0.0f)).empty());
  // One frame: p90 = p10 = its energy 0.5, T = min(0.25, 1.5) = 0.25 < 0.5, but 1 frame < 13.
  EXPECT_TRUE(find_speech_regions(std::vector<float>(F, 0.5f)).empty());
}

struct Case {
  const char* name;
  std::vector<Stretch> runs;
  std::vector<SpeechRegion> expected;
};

// Quiet background 0.001 (T = 0.008 floor with these shares), speech 0.2.
constexpr float q = 0.001f, s = 0.2f;

TEST(SpeechRegions, Table) {
  const std::vector<Case> cases = {
      {"gap of 26 frames is bridged", {{100, q}, {20, s}, {26, q}, {20, s}, {100, q}}, {padded(100, 166, 266)}},
      {"gap of 27 frames is not", {{100, q}, {20, s}, {27, q}, {20, s}, {100, q}},
       {padded(100, 120, 267), padded(147, 167, 267)}},
      {"12 frames are dropped", {{100, q}, {12, s}, {100, q}}, {}},
      {"13 frames are kept", {{100, q}, {13, s}, {100, q}}, {padded(100, 113, 213)}},
      {"region at the start starts at 0", {{20, s}, {100, q}}, {padded(0, 20, 120)}},
      {"region at the end ends at the buffer", {{100, q}, {20, s}}, {padded(100, 120, 120)}},
      {"833 frames stay whole", {{1000, q}, {833, s}, {1000, q}}, {padded(1000, 1833, 2833)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regions(c.runs), c.expected) << c.name;
  }
}

TEST(SpeechRegions, TheLastFrameMayBeShort) {
  auto t = track({{100, q}, {20, s}});
  t.resize(t.size() + 10, s);  // a 10-sample last frame, loud
  auto r = find_speech_regions(t);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (SpeechRegion{100 * F - kRegionPadding, t.size()}));
}

TEST(SpeechRegions, ThresholdFollowsTheTrack) {
  // Constant level x: T = 0.5 x, every frame is speech; 2000 frames split into pieces.
  auto r = find_speech_regions(std::vector<float>(2000 * F, 0.1f));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front().start, 0u);
  EXPECT_EQ(r.back().end, 2000 * F);
  // Equal energies everywhere: each split is at the earliest candidate, frame start+416.
  EXPECT_EQ(r[0], (SpeechRegion{0, 416 * F + kRegionPadding}));
  EXPECT_EQ(r[1], (SpeechRegion{416 * F - kRegionPadding, 832 * F + kRegionPadding}));

  // The smaller term wins. Here 0.5 × p90 = 0.2 and 3 × p10 = 0.15: frames at 0.17 are speech.
  EXPECT_EQ(regions({{100, 0.05f}, {60, 0.4f}, {200, 0.05f}, {20, 0.17f}, {100, 0.05f}}),
            (std::vector<SpeechRegion>{padded(100, 160, 480), padded(360, 380, 480)}));
  // Here 0.5 × p90 = 0.125 and 3 × p10 = 0.15: frames at 0.12 are not.
  EXPECT_EQ(regions({{100, 0.05f}, {60, 0.25f}, {200, 0.05f}, {20, 0.12f}, {100, 0.05f}}),
            (std::vector<SpeechRegion>{padded(100, 160, 480)}));
}

TEST(SpeechRegions, LongSpeechSplitsAtTheEarliestQuietestFrame) {
  // 900 frames of speech with two equally quiet (but still speech) frames at 500 and 600.
  auto runs = std::vector<Stretch>{{1000, q}, {500, s}, {1, 0.1f}, {99, s}, {1, 0.1f}, {299, s}, {1000, q}};
  auto r = regions(runs);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], padded(1000, 1500, 2900));
  EXPECT_EQ(r[1], padded(1500, 1900, 2900));

  // 834 frames: split in the window; a remainder under 13 frames is dropped.
  auto short_tail = regions({{1000, q}, {830, s}, {1, 0.1f}, {3, s}, {1000, q}});
  EXPECT_EQ(short_tail, (std::vector<SpeechRegion>{padded(1000, 1830, 2834)}));
}

TEST(SpeechRegions, NotANumberIsNeverSpeechAndSortsLast) {
  auto t = track({{100, q}, {20, s}, {100, q}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t i = 0; i < 10 * F; ++i) t[i] = nan;  // ten frames of NaN energy at the start
  EXPECT_EQ(find_speech_regions(t), (std::vector<SpeechRegion>{padded(100, 120, 220)}));
  // Infinite samples are speech (energy +inf).
  auto inf = track({{100, q}, {20, std::numeric_limits<float>::infinity()}, {100, q}});
  EXPECT_EQ(find_speech_regions(inf), (std::vector<SpeechRegion>{padded(100, 120, 220)}));
}

}  // namespace
