#pragma once
// Small detectors of the tests' own: voiced when the frame's peak passes a threshold, or
// failing on every frame.

#include <algorithm>
#include <cmath>

#include "audio_toolkit/vad/vad.h"

namespace orvak::test {

class ThresholdVad : public audio_toolkit::vad::VoiceActivityDetector {
public:
  explicit ThresholdVad(size_t frame = 480, float threshold = 0.1f) : frame_(frame), threshold_(threshold) {}
  Result<audio_toolkit::vad::VadFrame> push_frame(std::span<const float> f) override {
    ++frames_seen;
    auto voiced = is_voice(f);
    return voiced.value() ? audio_toolkit::vad::VadFrame::speech(f) : audio_toolkit::vad::VadFrame::noise();
  }
  size_t frame_size() const override { return frame_; }
  Result<bool> is_voice(std::span<const float> f) override {
    float peak = 0;
    for (float x : f) peak = std::max(peak, std::fabs(x));
    // Strictly greater: a peak equal to the threshold is unvoiced, and so is an empty frame at the
    // default threshold. Frame length is not checked against frame_.
    return peak > threshold_;
  }
  void set_hangover(size_t frames) override { hangover = frames; }
  // Fixed numbers, unrelated to the frames pushed.
  std::optional<audio_toolkit::vad::VadStats> stats() const override { return audio_toolkit::vad::VadStats{2, 1, 0, 0, false}; }
  void reset() override { ++resets; }

  size_t hangover = 0;
  int resets = 0;
  size_t frames_seen = 0;

private:
  size_t frame_;
  float threshold_;
};

class FailingVad : public ThresholdVad {
public:
  Result<audio_toolkit::vad::VadFrame> push_frame(std::span<const float>) override { return fail("detector broke"); }
};

}  // namespace orvak::test
