#pragma once
// The input level for the recording overlay: short windows in dBFS mapped onto the range
// between the room's learned noise floor and the speaker's recent peak, smoothed to 0..1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvak::audio_toolkit::audio {

class LevelMeter {
public:
  explicit LevelMeter(uint32_t sample_rate);

  // The level after the last window completed in this call, if any.
  std::optional<float> push(std::span<const float> samples);
  // One window's standard deviation in, the new level out.
  float update(float deviation);
  void reset();

  size_t window() const { return window_; }
  float dt() const { return dt_; }
  float elapsed() const { return elapsed_; }
  float speech_time() const { return speech_time_; }
  float noise_floor_db() const { return noise_floor_db_; }
  float peak_db() const { return peak_db_; }
  float level() const { return level_; }

private:
  size_t window_;
  float dt_;
  double sum_ = 0, sum_sq_ = 0;
  size_t count_ = 0;
  float elapsed_ = 0, speech_time_ = 0;
  float noise_floor_db_ = -60.0f, peak_db_ = -36.0f, level_ = 0;
};

}  // namespace orvak::audio_toolkit::audio
