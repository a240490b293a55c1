#pragma once
// The compact built-in detector: no model file, 256-sample frames (16 ms at 16 kHz).
//
// It scores a frame from two measures of the speech band (150 Hz to 4 kHz):
//  - how far the band's energy stands above a running estimate of the background level (the
//    estimate follows a quieter background at once and a louder one slowly, about 3 dB a
//    second, so steady noise is learnt while speech, which comes and goes, is not);
//  - the band's spectral flatness (geometric over arithmetic mean of the power spectrum):
//    voiced speech has a few strong harmonics and formants (low flatness), hiss and hum
//    spread evenly or sit in one bin below the band (high flatness, or no band energy).
// Each measure goes through a logistic curve and the score is their product, between 0 and 1.
// Frames quieter than -65 dBFS in the band are never speech. The smoothing wrapper adds onset
// and hangover on top of these frame answers.

#include <array>
#include <cstddef>

#include "audio_toolkit/vad/vad.h"

namespace orvak::audio_toolkit::vad {

class EarshotVad final : public VoiceActivityDetector {
public:
  static constexpr size_t kFrame = 256;
  static constexpr float kThreshold = 0.5f;

  EarshotVad() = default;

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  size_t frame_size() const override { return kFrame; }
  Result<bool> is_voice(std::span<const float> frame) override;
  void set_hangover(size_t) override {}
  std::optional<VadStats> stats() const override { return std::nullopt; }
  void reset() override { state_ = {}; }

  // The score of one frame in -1..1, updating the running state (exposed for tests and the
  // benchmark).
  float score(std::span<const float> frame);

private:
  struct State {
    bool has_floor = false;
    float floor_db = 0.0f;  // background level of the speech band, dBFS
  };
  State state_;
  std::array<float, kFrame> scratch_{};
};

}  // namespace orvak::audio_toolkit::vad
