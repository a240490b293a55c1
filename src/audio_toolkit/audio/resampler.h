#pragma once
// Mono float audio at any device rate to 16 kHz, cut into frames of a fixed length. The
// converter takes fixed 1,024-sample input blocks; a flush drains its tail and completes the
// last frame with zeros, so a recording always holds whole frames.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "utils/result.h"

struct soxr;

namespace orvak::audio_toolkit::audio {

inline constexpr uint32_t kTargetRate = 16000;

class FrameResampler {
public:
  using Emit = std::function<void(std::span<const float>)>;

  // frame_duration fixes the frame length at 16 kHz (30 ms gives 480 samples).
  static Result<FrameResampler> create(uint32_t in_rate, std::chrono::nanoseconds frame_duration);
  FrameResampler(FrameResampler&&) noexcept;
  FrameResampler& operator=(FrameResampler&&) noexcept;
  ~FrameResampler();

  void push(std::span<const float> input, const Emit& emit);
  void flush(const Emit& emit);
  void reset();

  uint64_t frame_samples() const { return frame_samples_; }
  uint32_t in_rate() const { return in_rate_; }
  uint64_t in_total() const { return in_total_; }
  uint64_t out_total() const { return out_total_; }
  // Output samples by which the converter's output lags its input: none, because the
  // converter trims its own filter delay from the start of the output.
  uint64_t output_delay() const { return 0; }

  static constexpr size_t kChunkIn = 1024;

private:
  FrameResampler() = default;
  void convert_block(bool partial, const Emit& emit, uint64_t limit);
  void feed_pending(std::span<const float> samples, const Emit& emit);

  std::vector<float> in_buf_;
  std::vector<float> pending_;
  std::vector<float> out_buf_;
  soxr* resampler_ = nullptr;
  uint64_t frame_samples_ = 0;
  uint32_t in_rate_ = 0;
  uint64_t in_total_ = 0;
  uint64_t out_total_ = 0;
};

}  // namespace orvak::audio_toolkit::audio
