#pragma once
// Turns a frame-by-frame detector into runs of speech: a run opens after `onset` voiced frames
// in a row and hands out the audio held from just before it (pre-roll), and it lasts until
// `hangover` unvoiced frames in a row have passed.

#include <deque>
#include <memory>
#include <vector>

#include "audio_toolkit/vad/vad.h"

namespace orvak::audio_toolkit::vad {

class SmoothedVad final : public VoiceActivityDetector {
public:
  SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill, size_t hangover, size_t onset);

  Result<VadFrame> push_frame(std::span<const float> frame) override;
  size_t frame_size() const override { return inner_->frame_size(); }
  Result<bool> is_voice(std::span<const float> frame) override;
  void set_hangover(size_t frames) override { hangover_ = frames; }
  std::optional<VadStats> stats() const override;
  void reset() override;

  size_t prefill() const { return prefill_; }
  size_t hangover() const { return hangover_; }
  size_t onset() const { return onset_; }

private:
  struct Held {
    std::vector<float> samples;
    bool emitted = false;
    bool voiced = false;
  };
  VadFrame open_run();

  std::deque<Held> window_;
  std::vector<Held> spare_;  // recycled entries, so a steady stream does not allocate
  std::vector<float> preroll_;
  std::unique_ptr<VoiceActivityDetector> inner_;
  size_t prefill_;
  size_t hangover_;
  size_t onset_;
  size_t hangover_counter_ = 0;
  size_t onset_counter_ = 0;
  bool in_speech_ = false;
};

}  // namespace orvak::audio_toolkit::vad
