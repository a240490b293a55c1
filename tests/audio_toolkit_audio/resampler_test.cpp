#include <gtest/gtest.h>

#include <cmath>

#include "audio_toolkit/audio/resampler.h"

using namespace orvak::audio_toolkit::audio;
using namespace std::chrono_literals;

namespace {
struct Collect {
  std::vector<std::vector<float>> frames;
  FrameResampler::Emit emit() {
    return [this](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
  }
  size_t total() const {
    size_t n = 0;
    for (auto& f : frames) n += f.size();
    return n;
  }
};

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

std::vector<float> sine(double hz, size_t n, uint32_t rate) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  return v;
}
}  // namespace

TEST(FrameResampler, FrameLengthFromDuration) {
  struct Case {
    std::chrono::nanoseconds d;
    uint64_t frame;  // 0 = refused
  } cases[] = {{30ms, 480}, {16ms, 256}, {31us, 0}, {32us, 1}, {0ns, 0}, {-5ms, 0}};
  for (const auto& c : cases) {
    auto r = FrameResampler::create(48000, c.d);
    if (c.frame == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "frame duration too short");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->frame_samples(), c.frame);
    }
  }
  auto zero_rate = FrameResampler::create(0, 30ms);
  ASSERT_FALSE(zero_rate);
  EXPECT_EQ(zero_rate.error(), "Failed to create resampler");
}

TEST(FrameResampler, At16kHzFramesPassThroughAndFlushPadsWithZeros) {
  auto r = FrameResampler::create(16000, 30ms);
  ASSERT_TRUE(r);
  Collect c;
  auto in = ramp(1000);
  r->push(in, c.emit());
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].front(), 0);
  EXPECT_EQ(c.frames[1].back(), 959);
  r->flush(c.emit());
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[2][39], 999);
  EXPECT_EQ(c.frames[2][40], 0);
  EXPECT_EQ(c.frames[2][479], 0);
}

// Input is converted in blocks of 1,024 samples: the first 1,023 of a block produce nothing,
// its 1,024th converts it. The resampler's own delay holds back the first blocks' output, so
// several blocks are fed and output may only ever appear at a block's last sample.
TEST(FrameResampler, ConvertsOnlyWholeBlocks) {
  auto r = FrameResampler::create(48000, 30ms);
  ASSERT_TRUE(r);
  Collect c;
  auto in = sine(440, 1024 * 8, 48000);
  for (size_t block = 0; block < 8; ++block) {
    SCOPED_TRACE(block);
    const auto start = std::span(in).subspan(block * 1024);
    const uint64_t before = r->out_total();
    r->push(start.first(1023), c.emit());
    EXPECT_EQ(r->out_total(), before);
    EXPECT_EQ(r->in_total(), block * 1024 + 1023);
    r->push(start.subspan(1023, 1), c.emit());
    EXPECT_EQ(r->in_total(), (block + 1) * 1024);
  }
  // 8,192 samples at 48 kHz are 2,730 at 16 kHz: the whole blocks gave most of them.
  EXPECT_GT(r->out_total(), 1024u);
}

TEST(FrameResampler, FlushOfNothingEmitsNothing) {
  auto r = FrameResampler::create(48000, 30ms);
  ASSERT_TRUE(r);
  Collect c;
  r->flush(c.emit());
  EXPECT_TRUE(c.frames.empty());
}

// Any ratio and any chunking give whole frames whose total matches the input duration within
// one frame, and a tone keeps its level.
TEST(FrameResampler, RatiosAndPartialFramesGiveTheRightLength) {
  struct Case {
    uint32_t rate;
    size_t samples;
    size_t chunk;
  } cases[] = {{48000, 48000, 480}, {44100, 44100 * 2 + 17, 441}, {22050, 10000, 333}, {8000, 8000, 80},
               {96000, 5000, 5000}, {48000, 100, 7}};
  for (const auto& cs : cases) {
    auto r = FrameResampler::create(cs.rate, 30ms);
    ASSERT_TRUE(r);
    Collect c;
    auto in = sine(300, cs.samples, cs.rate);
    for (size_t i = 0; i < in.size(); i += cs.chunk) {
      r->push(std::span(in).subspan(i, std::min(cs.chunk, in.size() - i)), c.emit());
    }
    r->flush(c.emit());
    for (auto& f : c.frames) ASSERT_EQ(f.size(), 480u);
    double want = static_cast<double>(cs.samples) * 16000.0 / cs.rate;
    EXPECT_NEAR(static_cast<double>(c.total()), want, 480.0) << cs.rate;
    EXPECT_GE(static_cast<double>(c.total()), want) << cs.rate;
    if (cs.samples >= 8000) {
      // RMS of the middle of the output stays that of a 0.5 sine.
      std::vector<float> all;
      for (auto& f : c.frames) all.insert(all.end(), f.begin(), f.end());
      double sum = 0;
      size_t from = all.size() / 4, to = all.size() / 2;
      for (size_t i = from; i < to; ++i) sum += all[i] * all[i];
      EXPECT_NEAR(std::sqrt(sum / (to - from)), 0.5 / std::sqrt(2.0), 0.01) << cs.rate;
    }
  }
}

TEST(FrameResampler, ResetForgetsThePreviousRecording) {
  auto fresh = FrameResampler::create(48000, 30ms);
  auto reused = FrameResampler::create(48000, 30ms);
  ASSERT_TRUE(fresh && reused);
  Collect ignored;
  auto loud = sine(1000, 5000, 48000);
  reused->push(loud, ignored.emit());
  reused->reset();
  EXPECT_EQ(reused->in_total(), 0u);
  auto in = sine(200, 20000, 48000);
  Collect a, b;
  fresh->push(in, a.emit());
  fresh->flush(a.emit());
  reused->push(in, b.emit());
  reused->flush(b.emit());
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) {
    for (size_t k = 0; k < a.frames[i].size(); ++k) ASSERT_NEAR(a.frames[i][k], b.frames[i][k], 1e-6);
  }
}
