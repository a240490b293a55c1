#pragma once
// The voice-activity detector interface the recorder gates its 16 kHz frames through.
// Implementations (the model-based detector, the compact one and the smoothing wrapper that
// adds pre-roll and hangover) live beside this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "utils/result.h"

namespace orvak::audio_toolkit::vad {

// What a smoothing detector holds back or counts at a given moment (for the stop diagnostics).
struct VadStats {
  uint64_t withheld_frames = 0;         // frames at the end of the queue not passed on as speech
  uint64_t withheld_voiced_frames = 0;  // how many of those the wrapped detector judged voiced
  uint64_t onset_counter = 0;
  uint64_t hangover_counter = 0;
  bool in_speech = false;
};

// The outcome of one frame: noise (keep nothing) or speech with the samples to keep (the frame
// itself, or at a speech onset the withheld pre-roll followed by it). The samples stay valid
// until the next call on the detector.
struct VadFrame {
  enum class Kind { noise, speech };
  Kind kind = Kind::noise;
  std::span<const float> samples;

  static VadFrame noise() { return {}; }
  static VadFrame speech(std::span<const float> s) { return {Kind::speech, s}; }
};

class VoiceActivityDetector {
public:
  virtual ~VoiceActivityDetector() = default;

  // One frame of frame_size() samples at 16 kHz.
  virtual Result<VadFrame> push_frame(std::span<const float> frame) = 0;
  // Samples per frame at 16 kHz; never 0.
  virtual size_t frame_size() const = 0;
  virtual Result<bool> is_voice(std::span<const float> frame) = 0;
  // Frames for which speech is still reported after the last voiced frame.
  virtual void set_hangover(size_t frames) = 0;
  virtual std::optional<VadStats> stats() const = 0;
  virtual void reset() = 0;
};

// A detector shared between the recorder's worker and whoever configures it; every use holds
// the mutex.
struct SharedVad {
  explicit SharedVad(std::unique_ptr<VoiceActivityDetector> d) : detector(std::move(d)) {}
  std::mutex mutex;
  std::unique_ptr<VoiceActivityDetector> detector;
};

}  // namespace orvak::audio_toolkit::vad
