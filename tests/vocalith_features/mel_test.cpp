/*
 * Compares the log-mel front end with stored reference matrices and with properties that can be
 * worked out by hand. Samples go in with a configuration and come back as a matrix of frames by
 * mel bands. The references are raw binary files under a folder set at build time, read by the
 * small helpers ahead of the tests. Further cases pin the frame counts, the floor on silence, the
 * effect of sample scaling, the window shapes and the filter weights.
 */
#include "vocalith/features/mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using vocalith::features::MelConfig;
using vocalith::features::compute_log_mel;

MelConfig sense_voice(bool normalize = true) { return vocalith::features::sense_voice_mel_config(normalize); }
MelConfig gigaam() { return vocalith::features::gigaam_mel_config(); }

std::vector<char> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
  // vector rather than an error.
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> golden_input() {
  auto bytes = read_all(std::filesystem::path(ORVAK_MEL_GOLDENS) / "input.f32");
  // The file is a bare run of 4-byte floats in the machine's own byte order, so its length alone
  // sets the sample count.
  std::vector<float> x(bytes.size() / 4);
  std::memcpy(x.data(), bytes.data(), x.size() * 4);
  return x;
}

vocalith::features::MelMatrix golden(const char* name) {
  auto bytes = read_all(std::filesystem::path(ORVAK_MEL_GOLDENS) / name);
  // A reference file starts with two 32-bit sizes, frames then bands, and the float values follow
  // from byte 8. The header decides how much is copied, so the file must hold that many values.
  uint32_t dims[2];
  std::memcpy(dims, bytes.data(), 8);
  vocalith::features::MelMatrix m{dims[0], dims[1], std::vector<float>(dims[0] * dims[1])};
  std::memcpy(m.values.data(), bytes.data() + 8, m.values.size() * 4);
  return m;
}

TEST(LogMel, MatchesFloat32Goldens) {
  // The goldens' FFT runs in double precision, ours in f32: its rounding noise is a fixed
  // fraction of the frame's largest magnitude. Bands within e^8 of the frame's loudest band
  // agree to 2e-3 in the log domain; quieter ones, where that noise is relatively larger,
  // to 5e-2.
  constexpr float kLoudTolerance = 2e-3f;
  constexpr float kQuietTolerance = 5e-2f;
  constexpr float kLoudRange = 8.0f;
  MelConfig padded = sense_voice();
  padded.snip_edges = false;
  struct Case {
    const char* file;
    MelConfig config;
  };
  const Case cases[] = {
      {"preemph_normalized.mel", sense_voice(true)},
      {"preemph_scaled.mel", sense_voice(false)},
      {"preemph_padded.mel", padded},
      {"plain.mel", gigaam()},
  };
  auto x = golden_input();
  // Stops the test at once if the input was not found or has another length, before the matrices
  // are compared.
  ASSERT_EQ(x.size(), 3000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto want = golden(c.file);
    auto got = compute_log_mel(x, c.config);
    ASSERT_EQ(got.frames, want.frames);
    ASSERT_EQ(got.n_mels, want.n_mels);
    float worst_loud = 0.0f, worst_quiet = 0.0f;
    for (size_t f = 0; f < want.frames; ++f) {
      float loudest = -1e30f;
      for (size_t b = 0; b < want.n_mels; ++b) loudest = std::max(loudest, want.at(f, b));
      for (size_t b = 0; b < want.n_mels; ++b) {
        float d = std::abs(got.at(f, b) - want.at(f, b));
        // The reference binds to whichever maximum applies to this band. With a loudest band of
        // 2.0, a band at -5.0 is judged by the strict limit because it is above -6.0, and one at
        // -7.0 by the wider limit.
        float& worst = want.at(f, b) >= loudest - kLoudRange ? worst_loud : worst_quiet;
        worst = std::max(worst, d);
      }
    }
    EXPECT_LT(worst_loud, kLoudTolerance);
    EXPECT_LT(worst_quiet, kQuietTolerance);
  }
}

TEST(LogMel, FrameCounts) {
  MelConfig padded = sense_voice();
  padded.snip_edges = false;
  struct Case {
    const char* name;
    MelConfig config;
    size_t samples;
    size_t frames;
  };
  // With snipped edges a frame needs its whole window: 400 samples give one frame, 399 give none,
  // and 560 fit a second one 160 samples on. With padding a frame needs just one real sample, so
  // 161 samples give two frames, yet no samples still give none.
  const Case cases[] = {
      {"sense voice 399", sense_voice(), 399, 0}, {"sense voice 400", sense_voice(), 400, 1},
      {"sense voice 560", sense_voice(), 560, 2}, {"padded 161", padded, 161, 2},
      {"padded 0", padded, 0, 0},                 {"gigaam 319", gigaam(), 319, 0},
      {"gigaam 320", gigaam(), 320, 1},           {"gigaam 480", gigaam(), 480, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(c.samples, 0.1f);
    auto m = compute_log_mel(x, c.config);
    EXPECT_EQ(m.frames, c.frames);
    EXPECT_EQ(m.n_mels, c.config.n_mels);
    EXPECT_EQ(m.values.size(), c.frames * c.config.n_mels);
  }
}

TEST(LogMel, PaddedFrameHoldsOneSample) {
  // With padded edges, frame 1 of 161 samples is sample 160 followed by zeros: the same as
  // the only frame of a signal that is that one sample.
  MelConfig padded = sense_voice();
  padded.snip_edges = false;
  std::vector<float> x(161, 0.0f);
  x[160] = 0.5f;
  auto m = compute_log_mel(x, padded);
  ASSERT_EQ(m.frames, 2u);
  auto lone = compute_log_mel(std::vector<float>{0.5f}, padded);
  ASSERT_EQ(lone.frames, 1u);
  for (size_t b = 0; b < 80; ++b) EXPECT_FLOAT_EQ(m.at(1, b), lone.at(0, b));
}

TEST(LogMel, FloorsOnSilence) {
  std::vector<float> zeros(1600, 0.0f);
  // Zero energy is raised to a floor before the logarithm, here ln(1e-10).
  for (float v : compute_log_mel(zeros, sense_voice()).values) EXPECT_NEAR(v, -23.02585f, 1e-4f);
  // This configuration has a higher floor, ln(1e-9).
  for (float v : compute_log_mel(zeros, gigaam()).values) EXPECT_NEAR(v, -20.723267f, 1e-4f);
}

TEST(LogMel, SampleScalingShiftsByLogOf32768Squared) {
  std::vector<float> x(2000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * std::sin(0.05f * static_cast<float>(i)) + 0.05f * std::sin(0.9f * static_cast<float>(i));
  auto normalized = compute_log_mel(x, sense_voice(true));
  auto scaled = compute_log_mel(x, sense_voice(false));
  ASSERT_EQ(normalized.values.size(), scaled.values.size());
  size_t compared = 0;
  for (size_t i = 0; i < normalized.values.size(); ++i) {
    // Scaling samples by 32768 multiplies power by 2^30, and 30 * ln 2 = 20.79442 is the expected
    // shift. A value held at the floor does not shift by that amount; the cut at -20 stays clear
    // of the floor at about -23.03.
    if (normalized.values[i] < -20.0f) continue;  // near the floor in one of them
    EXPECT_NEAR(scaled.values[i] - normalized.values[i], 20.79442f, 1e-3f);
    ++compared;
  }
  // Without this check the test would pass even if every value had been skipped.
  EXPECT_GT(compared, 0u);
}

TEST(LogMel, WindowsAndFilterBank) {
  // The Hann window is periodic: it divides by the length 4, so index 1 gives 0.5 and the peak
  // falls at index 2. Dividing by 3 would give 0.75 at index 1.
  auto hann = vocalith::features::window_function(true, 4);
  EXPECT_NEAR(hann[0], 0.0f, 1e-7f);
  EXPECT_NEAR(hann[1], 0.5f, 1e-6f);
  EXPECT_NEAR(hann[2], 1.0f, 1e-6f);
  // The Hamming window is symmetric: it divides by 5 - 1, so both ends are 0.08 and the middle is
  // 1.
  auto hamming = vocalith::features::window_function(false, 5);
  EXPECT_NEAR(hamming[0], 0.08f, 1e-6f);
  EXPECT_NEAR(hamming[2], 1.0f, 1e-6f);
  EXPECT_NEAR(hamming[4], 0.08f, 1e-6f);
  auto bank = vocalith::features::mel_filterbank(64, 320, 16000, 0.0f, 8000.0f);
  // A real transform of 320 points has 320 / 2 + 1 = 161 bins, and the bank stores one row of bins
  // per mel band.
  ASSERT_EQ(bank.size(), 64u * 161u);
  for (size_t m = 0; m < 64; ++m) {
    float peak = 0.0f;
    for (size_t k = 0; k < 161; ++k) {
      EXPECT_GE(bank[m * 161 + k], 0.0f);
      peak = std::max(peak, bank[m * 161 + k]);
    }
    EXPECT_LE(peak, 1.0f);
  }
}

}  // namespace
