#pragma once
// Opening the microphone for a recorder worker: the input configuration (cached per device
// name), the mono mix-down, the two-second ring from the capture callback to the worker, and
// the pause handshake that lets the worker drain everything captured before a stop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_toolkit/audio/audio_ring.h"
#include "audio_toolkit/audio/input_config.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::audio {

namespace pulse {
class InputStream;
}

struct CaptureControl {
  std::atomic<uint64_t> dropped_samples{0};  // frames the callback found no room for
  std::atomic<bool> pause_requested{false};
  std::atomic<bool> paused{false};
};

struct CachedInputConfig {
  std::string device_name;
  InputConfig config;
};

struct ConfigCache {
  std::mutex mutex;
  std::optional<CachedInputConfig> entry;
};

// Turns interleaved device samples into one float per frame in the ring, without blocking:
// what does not fit is counted as dropped; while a pause is acknowledged nothing is written.
class CaptureWriter {
public:
  CaptureWriter(RingProducer producer, std::shared_ptr<CaptureControl> control, uint16_t channels,
                std::optional<uint16_t> channel);
  // The data callback for one accepted format, on interleaved bytes.
  void on_bytes(SampleFormat format, const void* data, size_t bytes);
  template <class T>
  void on_samples(const T* samples, size_t count);

private:
  RingProducer producer_;
  std::shared_ptr<CaptureControl> control_;
  uint16_t channels_;
  bool use_channel_;
  uint16_t channel_;
};

struct CaptureStream {
  std::unique_ptr<pulse::InputStream> stream;  // dropping it stops capture
  uint32_t sample_rate = 0;
  RingConsumer consumer;

  CaptureStream();
  CaptureStream(CaptureStream&&) noexcept;
  CaptureStream& operator=(CaptureStream&&) noexcept;
  ~CaptureStream();
};

Result<CaptureStream> build_capture_stream(const AudioDevice& device, ConfigCache& config_cache,
                                           std::optional<uint16_t> selected_channel,
                                           std::shared_ptr<CaptureControl> control,
                                           std::shared_ptr<std::atomic<bool>> stream_failed);

// Whether the capture callback can take this format.
bool is_accepted_capture_format(SampleFormat f);

}  // namespace orvak::audio_toolkit::audio
