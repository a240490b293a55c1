#pragma once
// The model-based detector: the Silero VAD network (v4, recurrent state of 2 x 1 x 64 in two
// arrays) run through ONNX Runtime on 480-sample frames at 16 kHz.

#include <filesystem>
#include <memory>

#include "audio_toolkit/vad/vad.h"

namespace orvak::audio_toolkit::vad {

class SileroVad final : public VoiceActivityDetector {
public:
  static constexpr size_t kFrame = 480;
  static constexpr float kThreshold = 0.3f;

  // "Failed to create VAD: {}" with the runtime's text when the model cannot be opened.
  static Result<std::unique_ptr<SileroVad>> create(const std::filesystem::path& model, uint32_t sample_rate = 16000);
  ~SileroVad() override;

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  size_t frame_size() const override { return kFrame; }
  Result<bool> is_voice(std::span<const float> frame) override;
  void set_hangover(size_t) override {}
  std::optional<VadStats> stats() const override { return std::nullopt; }
  void reset() override;

  // The model's speech probability for one frame, updating the recurrent state.
  Result<float> probability(std::span<const float> frame);

private:
  struct Runner;
  explicit SileroVad(std::unique_ptr<Runner> runner);
  Result<bool> judge(std::span<const float> frame);
  std::unique_ptr<Runner> runner_;
};

}  // namespace orvak::audio_toolkit::vad
