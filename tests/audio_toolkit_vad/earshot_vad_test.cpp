// The built-in compact detector: frame checks, clamping, and its answers on clean signals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio_toolkit/vad/earshot_vad.h"

using namespace orvak;
using namespace orvak::audio_toolkit::vad;

namespace {

// A voiced-like frame: a 150 Hz fundamental with falling harmonics up to 3 kHz.
std::vector<float> voiced(size_t index, float amplitude = 0.3f) {
  std::vector<float> f(EarshotVad::kFrame);
  for (size_t i = 0; i < f.size(); ++i) {
    double t = static_cast<double>(index * f.size() + i) / 16000.0;
    double v = 0;
    for (int h = 1; h <= 20; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
    f[i] = static_cast<float>(amplitude * v / 2.0);
  }
  return f;
}

std::vector<float> silence() { return std::vector<float>(EarshotVad::kFrame, 0.0f); }

std::vector<float> white_noise(unsigned seed, float amplitude) {
  std::vector<float> f(EarshotVad::kFrame);
  uint32_t x = seed * 2654435761u + 1;
  for (float& s : f) {
    x = x * 1664525u + 1013904223u;
    s = amplitude * (static_cast<float>(x >> 8) / static_cast<float>(1 << 24) * 2.0f - 1.0f);
  }
  return f;
}

bool speech(EarshotVad& v, const std::vector<float>& f) {
  auto r = v.push_frame(f);
  return r && r->kind == VadFrame::Kind::speech;
}

}  // namespace

TEST(EarshotVad, WrongLengthFails) {
  EarshotVad v;
  std::vector<float> f(255);
  auto r = v.push_frame(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "expected 256 samples, got 255");
  EXPECT_EQ(v.frame_size(), 256u);
}

TEST(EarshotVad, NonFiniteSampleFailsAndLeavesTheStateAlone) {
  EarshotVad with_nan, without;
  for (int i = 0; i < 10; ++i) {
    (void)with_nan.push_frame(silence());
    (void)without.push_frame(silence());
  }
  auto bad = voiced(0);
  bad[100] = std::numeric_limits<float>::quiet_NaN();
  auto r = with_nan.push_frame(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Earshot VAD input contained a non-finite sample");
  bad[100] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(with_nan.push_frame(bad));
  for (size_t i = 1; i < 20; ++i) EXPECT_EQ(with_nan.score(voiced(i)), without.score(voiced(i))) << i;
}

TEST(EarshotVad, OutOfRangeSamplesAreJudgedClampedAndHandedOutClamped) {
  EarshotVad v;
  for (int i = 0; i < 10; ++i) (void)v.push_frame(silence());
  auto loud = voiced(3, 0.3f);
  loud[10] = 1.5f;
  loud[11] = -2.0f;
  auto r = v.push_frame(loud);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, VadFrame::Kind::speech);
  ASSERT_EQ(r->samples.size(), 256u);
  EXPECT_EQ(r->samples[10], 1.0f);
  EXPECT_EQ(r->samples[11], -1.0f);
  EXPECT_NE(r->samples.data(), loud.data());
  // In-range speech is handed out as the frame itself.
  auto plain = voiced(4);
  auto r2 = v.push_frame(plain);
  ASSERT_TRUE(r2 && r2->kind == VadFrame::Kind::speech);
  EXPECT_EQ(r2->samples.data(), plain.data());
}

TEST(EarshotVad, SilenceAndSteadyNoiseAreNotSpeechVoicedSoundIs) {
  EarshotVad v;
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(speech(v, silence()));
  // Hiss: steady and spectrally flat.
  for (unsigned i = 0; i < 60; ++i) EXPECT_FALSE(speech(v, white_noise(i, 0.05f))) << i;
  // Voiced sound over the same hiss.
  int voiced_frames = 0;
  for (unsigned i = 0; i < 20; ++i) {
    auto f = voiced(i);
    auto n = white_noise(100 + i, 0.05f);
    for (size_t k = 0; k < f.size(); ++k) f[k] += n[k];
    voiced_frames += speech(v, f);
  }
  EXPECT_GE(voiced_frames, 18);
}

TEST(EarshotVad, ResetForgetsTheBackground) {
  EarshotVad v;
  // A long stretch of the voiced sound raises the learnt background slowly...
  for (size_t i = 0; i < 2000; ++i) (void)v.push_frame(voiced(i, 0.05f));
  EXPECT_FALSE(speech(v, voiced(2001, 0.05f)));
  // ...and after a reset the same sound counts as speech again after silence.
  v.reset();
  (void)v.push_frame(silence());
  EXPECT_TRUE(speech(v, voiced(2002, 0.05f)));
}
