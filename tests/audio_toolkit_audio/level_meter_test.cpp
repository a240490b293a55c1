/*
 * Feeds synthetic windows to the level meter and checks its noise floor, peak, level and timing.
 * Samples gather until a window is full, and each full window moves the running state on by dt
 * seconds. That state lasts from push to push until reset, so the expected values depend on
 * everything pushed before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio_toolkit/audio/level_meter.h"

using orvak::audio_toolkit::audio::LevelMeter;

namespace {
// A window with standard deviation `dev`: alternating +dev / -dev.
std::vector<float> window_of(const LevelMeter& m, float dev, size_t windows = 1) {
  std::vector<float> v(m.window() * windows);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 == 0) ? dev : -dev;
  return v;
}
}  // namespace

TEST(LevelMeter, WindowAndStepFollowTheRate) {
  // The window is rate / 60 rounded down but at least 1, and dt is window / rate. At 16000 that
  // gives 266 samples and 266 / 16000 = 0.016625 s. Rate 0 still yields a usable window of 1 and a
  // step of 1 s.
  struct Case {
    uint32_t rate;
    size_t window;
    float dt;
  } cases[] = {{48000, 800, 1.0f / 60}, {44100, 735, 1.0f / 60}, {16000, 266, 0.016625f}, {100, 1, 0.01f}, {0, 1, 1.0f}};
  for (const auto& c : cases) {
    LevelMeter m(c.rate);
    EXPECT_EQ(m.window(), c.window) << c.rate;
    EXPECT_FLOAT_EQ(m.dt(), c.dt) << c.rate;
  }
}

TEST(LevelMeter, OneLoudWindowFromReset) {
  LevelMeter m(48000);
  auto level = m.push(window_of(m, 0.1f));
  ASSERT_TRUE(level);
  // A deviation of 0.1 is -20 dB. One window lifts the floor about 2.3 dB from its resting -60 and
  // the peak about 3 dB from -36, so the peak reacts faster over a shorter gap.
  EXPECT_NEAR(m.noise_floor_db(), -57.74, 0.01);
  EXPECT_NEAR(m.peak_db(), -32.99, 0.01);
  EXPECT_FLOAT_EQ(m.speech_time(), 1.0f / 60);
  EXPECT_NEAR(*level, 0.2835, 0.0005);
}

TEST(LevelMeter, SteadyToneSettlesNearTheMiddle) {
  LevelMeter m(48000);
  auto level = m.push(window_of(m, 0.1f, 60));
  ASSERT_TRUE(level);
  EXPECT_NEAR(m.noise_floor_db(), -48.5, 0.3);
  EXPECT_GT(m.peak_db(), -21.0f);
  EXPECT_NEAR(*level, 0.58, 0.05);
}

TEST(LevelMeter, SilenceAndNonFiniteSamplesStayAtZero) {
  LevelMeter m(48000);
  EXPECT_EQ(*m.push(std::vector<float>(m.window() * 10, 0.0f)), 0.0f);
  std::vector<float> nan(m.window(), std::numeric_limits<float>::quiet_NaN());
  nan[3] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(*m.push(nan), 0.0f);
  EXPECT_FLOAT_EQ(m.noise_floor_db(), -60.0f);
  EXPECT_FLOAT_EQ(m.peak_db(), -36.0f);
}

TEST(LevelMeter, PartialWindowsCarryOverAndOnlyTheLastWindowIsReturned) {
  LevelMeter m(48000), n(48000);
  auto loud = window_of(m, 0.1f, 3);
  // 100 of 800 samples complete no window, so there is no level and no time passes. The next push
  // brings the total to 2400, exactly three windows.
  EXPECT_FALSE(m.push(std::span(loud).first(100)));
  EXPECT_FLOAT_EQ(m.elapsed(), 0.0f);
  auto a = m.push(std::span(loud).subspan(100));
  auto b = n.push(loud);
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(*a, *b);
  EXPECT_FLOAT_EQ(m.elapsed(), 3.0f / 60);
}

TEST(LevelMeter, RisesWithSpeechFallsInSilenceAndResetRestores) {
  LevelMeter m(48000);
  m.push(window_of(m, 0.001f, 30));  // room noise
  float speaking = *m.push(window_of(m, 0.2f, 30));
  float after = *m.push(std::vector<float>(m.window() * 60, 0.0f));
  EXPECT_GT(speaking, 0.5f);
  EXPECT_LT(after, 0.01f);
  m.reset();
  EXPECT_FLOAT_EQ(m.level(), 0.0f);
  EXPECT_FLOAT_EQ(m.noise_floor_db(), -60.0f);
  EXPECT_FLOAT_EQ(m.peak_db(), -36.0f);
  EXPECT_FLOAT_EQ(m.elapsed(), 0.0f);
}
