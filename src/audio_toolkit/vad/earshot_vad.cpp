/*
 * Turns a frame of samples into a speech or noise answer by way of a windowed Fourier transform
 * and two logistic measures multiplied together. push_frame validates and clamps the samples
 * before score computes the result, and is_voice goes through push_frame. Each scored frame also
 * moves the background level in state_, so frames must arrive in order and once each: asking both
 * methods about one frame counts it twice.
 */
#include "audio_toolkit/vad/earshot_vad.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include <fmt/format.h>

namespace orvak::audio_toolkit::vad {

namespace {

constexpr size_t kN = EarshotVad::kFrame;
constexpr size_t kLowBin = 3;    // 187.5 Hz (62.5 Hz per bin)
constexpr size_t kHighBin = 64;  // 4 kHz
constexpr float kSilenceDb = -65.0f;
constexpr float kFloorRisePerFrame = 0.05f;  // dB per 16 ms frame: about 3 dB a second
constexpr float kSnrMidDb = 9.0f;
constexpr float kSnrSlopeDb = 2.5f;
constexpr float kFlatnessMid = 0.35f;
constexpr float kFlatnessSlope = 0.07f;

struct Tables {
  std::array<float, kN> window{};
  std::array<std::complex<float>, kN / 2> twiddle{};
  std::array<uint16_t, kN> bitrev{};
  Tables() {
    for (size_t i = 0; i < kN; ++i) {
      window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / kN);
      size_t r = 0;
      // Reverses the 8 index bits: i = 1 becomes 128 and i = 3 becomes 192.
      for (size_t b = 1, v = i; b < kN; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
      bitrev[i] = static_cast<uint16_t>(r);
    }
    for (size_t k = 0; k < kN / 2; ++k) {
      float a = -2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / kN;
      twiddle[k] = {std::cos(a), std::sin(a)};
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// Power spectrum of the windowed frame (bins 0..kN/2), iterative radix-2.
void power_spectrum(std::span<const float> frame, std::array<float, kN / 2 + 1>& power) {
  const Tables& t = tables();
  std::array<std::complex<float>, kN> x;
  // Storing the input in bit-reversed order lets the butterflies below work in place and finish in
  // natural order. The frame must hold at least kN samples; only push_frame checks that.
  for (size_t i = 0; i < kN; ++i) x[t.bitrev[i]] = {frame[i] * t.window[i], 0.0f};
  for (size_t len = 2; len <= kN; len <<= 1) {
    // Shorter transforms reuse the full-size twiddle table by striding: len = 2 steps by 128, len
    // = 256 by 1.
    size_t step = kN / len;
    for (size_t i = 0; i < kN; i += len) {
      for (size_t j = 0; j < len / 2; ++j) {
        std::complex<float> w = t.twiddle[j * step];
        std::complex<float> u = x[i + j];
        std::complex<float> v = x[i + j + len / 2] * w;
        x[i + j] = u + v;
        x[i + j + len / 2] = u - v;
      }
    }
  }
  // The input is real, so the bins above kN/2 only mirror these.
  for (size_t k = 0; k <= kN / 2; ++k) power[k] = std::norm(x[k]);
}

float logistic(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

float EarshotVad::score(std::span<const float> frame) {
  std::array<float, kN / 2 + 1> power;
  power_spectrum(frame, power);
  double sum = 0.0, log_sum = 0.0;
  for (size_t k = kLowBin; k <= kHighBin; ++k) {
    // The small offset keeps the logarithm finite for an all-zero frame.
    double p = static_cast<double>(power[k]) + 1e-12;
    sum += p;
    log_sum += std::log(p);
  }
  constexpr double bins = kHighBin - kLowBin + 1;
  double mean = sum / bins;
  float flatness = static_cast<float>(std::exp(log_sum / bins) / mean);
  // Full-scale sine through the Hann window gives about (N/4)^2 in its bin: reference 0 dBFS.
  constexpr double kFullScale = (kN / 4.0) * (kN / 4.0);
  float band_db = static_cast<float>(10.0 * std::log10(sum / kFullScale + 1e-12));

  if (!state_.has_floor) {
    state_.has_floor = true;
    // The first frame sets its own background, so its snr is at most 0 and it cannot reach
    // kThreshold. The -75 dB limit stops digital silence from dragging the level so low that faint
    // noise would then stand far above it.
    state_.floor_db = std::max(band_db, kSilenceDb - 10.0f);
  }
  float snr = band_db - state_.floor_db;
  if (band_db < state_.floor_db) {
    state_.floor_db = std::max(band_db, kSilenceDb - 10.0f);
  } else {
    state_.floor_db += kFloorRisePerFrame;
  }
  // Tested after the level update, so quiet frames still teach the background.
  if (band_db < kSilenceDb) return 0.0f;
  float loud = logistic((snr - kSnrMidDb) / kSnrSlopeDb);
  float tonal = logistic((kFlatnessMid - flatness) / kFlatnessSlope);
  // Both measures must agree: snr 14 and flatness 0.21 give 0.88 each and 0.78 together, while
  // both at their midpoints give only 0.25.
  return loud * tonal;
}

Result<VadFrame> EarshotVad::push_frame(std::span<const float> frame) {
  if (frame.size() != kFrame) return fail(fmt::format("expected {} samples, got {}", kFrame, frame.size()));
  // Rejected before scoring, because a NaN in the first frame would stay in floor_db until
  // reset().
  for (float s : frame) {
    if (!std::isfinite(s)) return fail(std::string("Earshot VAD input contained a non-finite sample"));
  }
  std::span<const float> judged = frame;
  if (std::any_of(frame.begin(), frame.end(), [](float s) { return s < -1.0f || s > 1.0f; })) {
    std::transform(frame.begin(), frame.end(), scratch_.begin(), [](float s) { return std::clamp(s, -1.0f, 1.0f); });
    judged = scratch_;
  }
  float s = score(judged);
  if (s >= kThreshold) return VadFrame::speech(judged);
  return VadFrame::noise();
}

Result<bool> EarshotVad::is_voice(std::span<const float> frame) {
  auto r = push_frame(frame);
  if (!r) return fail(r.error());
  return r->kind == VadFrame::Kind::speech;
}

}  // namespace orvak::audio_toolkit::vad
