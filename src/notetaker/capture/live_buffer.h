#pragma once
// One track's audio on its way from the capture to the live transcript: device-rate samples
// appended by the capture thread while the live transcript has it enabled, and swapped out
// whole by the live transcript, so the capture's lock hold stays short.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace orvak::notetaker::capture {

class LiveBuffer {
public:
  // 0 until the track's writer exists, then the track's rate.
  std::atomic<uint32_t> sample_rate{0};
  // Nothing is appended while this is false.
  std::atomic<bool> enabled{false};

  void append(std::span<const float> samples);
  void push_silence(size_t n);
  // The samples not yet taken, leaving the buffer empty.
  std::vector<float> take();
  // Stops the appends and drops what is held.
  void disable();

private:
  std::mutex mutex_;
  std::vector<float> samples_;
};

}  // namespace orvak::notetaker::capture
