#pragma once
// The per-chunk audio path of the recorder: level for the overlay, 16 kHz frames, gating by
// the voice-activity detector, the recording buffer and the one-shot "audio is flowing"
// notification of a recording start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_toolkit/audio/level_meter.h"
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/vad/vad.h"
#include "utils/channel.h"

namespace orvak::audio_toolkit::audio {

struct Unit {};

using LevelCallback = std::function<void(float)>;
using SampleCallback = std::function<void(std::span<const float>)>;

// What the recorder hands every worker and its processor: the detector with its frame counts,
// and the two callbacks through which audio leaves the recorder.
struct RecorderSetup {
  std::shared_ptr<vad::SharedVad> vad;  // absent: no gating possible
  size_t vad_frame_size = 0;
  size_t hangover_frames = 0;            // mode 1
  size_t streaming_hangover_frames = 0;  // mode 2
  std::shared_ptr<LevelCallback> level_callback;
  std::shared_ptr<SampleCallback> sample_callback;
};

struct CaptureProcessor {
  CaptureProcessor(FrameResampler resampler, uint32_t sample_rate);
  CaptureProcessor(const CaptureProcessor&) = delete;  // the frame sink points at this object
  CaptureProcessor& operator=(const CaptureProcessor&) = delete;

  void process_chunk(bool discard, std::span<const float> chunk);
  void push_frame(std::span<const float> frame);

  Sender<Unit> first_samples_tx;
  FrameResampler frame_resampler;
  std::vector<float> samples;
  std::chrono::steady_clock::time_point stream_started_at;
  std::optional<std::chrono::steady_clock::time_point> start_requested_at;
  RecorderSetup setup;
  LevelMeter meter;
  uint32_t sample_rate;
  bool first_chunk_logged = false;
  uint8_t gating_mode = 1;

private:
  void keep(std::span<const float> s);
  FrameResampler::Emit emit_;
};

}  // namespace orvak::audio_toolkit::audio
