/*
 * Turns samples into a smoothed display level. push gathers samples into windows across calls and
 * passes each window's deviation to update, which adapts the noise floor and peak before placing
 * the window between them. The state carries over until reset.
 */
#include "audio_toolkit/audio/level_meter.h"

#include <algorithm>
#include <cmath>

namespace orvak::audio_toolkit::audio {

namespace {
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
// Step fraction for exponential smoothing: dt 1/60 s with tau 0.05 s gives about 0.28 per window.
float approach(float dt, float tau) { return 1.0f - std::exp(-dt / tau); }
}  // namespace

LevelMeter::LevelMeter(uint32_t sample_rate) {
  uint32_t r = std::max<uint32_t>(sample_rate, 1);
  // At 48000 Hz a window is 800 samples, or 1/60 s.
  window_ = std::max<size_t>(r / 60, 1);
  dt_ = static_cast<float>(window_) / static_cast<float>(r);
}

void LevelMeter::reset() {
  sum_ = sum_sq_ = 0;
  count_ = 0;
  elapsed_ = speech_time_ = 0;
  noise_floor_db_ = -60.0f;
  peak_db_ = -36.0f;
  level_ = 0;
}

std::optional<float> LevelMeter::push(std::span<const float> samples) {
  std::optional<float> last;
  for (float x : samples) {
    // A single NaN would otherwise spoil the sums for the whole window.
    double v = std::isfinite(x) ? static_cast<double>(x) : 0.0;
    sum_ += v;
    sum_sq_ += v * v;
    if (++count_ == window_) {
      double mean = sum_ / static_cast<double>(count_);
      // Subtracting the squared mean removes any constant offset; rounding can leave a tiny
      // negative, hence the clamp below.
      double variance = sum_sq_ / static_cast<double>(count_) - mean * mean;
      last = update(static_cast<float>(std::sqrt(std::max(variance, 0.0))));
      sum_ = sum_sq_ = 0;
      count_ = 0;
    }
  }
  return last;
}

float LevelMeter::update(float s) {
  elapsed_ += dt_;
  float db = -100.0f;
  if (std::isfinite(s) && s > 1e-10f) db = std::max(20.0f * std::log10(s), -100.0f);
  float target = 0.0f;
  if (db > -100.0f) {
    if (elapsed_ <= 0.25f) {
      noise_floor_db_ += approach(dt_, 0.08f) * (std::min(db, -48.0f) - noise_floor_db_);
    } else if (db < noise_floor_db_) {
      noise_floor_db_ += approach(dt_, 0.3f) * (db - noise_floor_db_);
    } else if (db < noise_floor_db_ + 12.0f) {
      // The floor rises at most 3 dB per second, and windows 12 dB or more above it leave it
      // alone, so speech is not learned as noise.
      noise_floor_db_ += std::min(3.0f * dt_, db - noise_floor_db_);
    }
    noise_floor_db_ = clampf(noise_floor_db_, -80.0f, -42.0f);
    float gate = noise_floor_db_ + 6.0f;
    if (db > gate + 6.0f) speech_time_ += dt_;
    if (db > peak_db_) {
      float tau = speech_time_ < 0.6f ? 0.08f : 0.6f;
      peak_db_ += approach(dt_, tau) * (db - peak_db_);
    } else {
      peak_db_ -= 2.0f * dt_;
    }
    peak_db_ = clampf(std::max(peak_db_, noise_floor_db_ + 18.0f), -45.0f, 0.0f);
    if (db <= peak_db_) {
      // With gate -54 and peak -36, -45 dB gives t = 0.5 and a target near 0.33.
      float t = clampf((db - gate) / std::max(peak_db_ - gate, 1.0f), 0.0f, 1.0f);
      target = 0.58f * std::pow(t, 0.8f);
    } else {
      float t = clampf((db - peak_db_) / 12.0f, 0.0f, 1.0f);
      target = 0.58f + 0.42f * t;
    }
  } else {
    peak_db_ = clampf(std::max(peak_db_, noise_floor_db_ + 18.0f), -45.0f, 0.0f);
  }
  // Rises faster than it falls.
  float tau = target > level_ ? 0.05f : 0.2f;
  level_ = clampf(level_ + approach(dt_, tau) * (target - level_), 0.0f, 1.0f);
  return level_;
}

}  // namespace orvak::audio_toolkit::audio
