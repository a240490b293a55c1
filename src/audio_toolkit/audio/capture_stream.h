#pragma once
// Opening the microphone for a recorder worker: the input configuration (cached per device
// name), the mono mix-down, the ring from the capture callback to the worker, and the pause
// handshake that lets the worker drain everything captured before a stop.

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

// How many seconds of audio the ring between the capture callback and the recorder worker
// holds. The worker copies everything out of the ring before each step of slow work, so the
// ring only has to bridge the longest time the worker thread goes without a look at it. With
// every core saturated (32 spinning threads on 8 cores beside a machine load of about 60) and
// the speech detector on, the worker fell far behind real time and once went 2.0 s between two
// looks, when the ring held 2.2 s of audio; the audio server never handed on more than 43 ms
// at once (bench/audio, BM_RecorderUnderFullLoad). Eight seconds leave that worst case four
// times over, for 1.5 MiB at 48 kHz.
inline constexpr uint32_t kRingSeconds = 8;

struct CaptureControl {
  std::atomic<uint64_t> dropped_samples{0};  // frames the callback found no room for
  std::atomic<bool> pause_requested{false};
  std::atomic<bool> paused{false};
  // Written by the callback only, reset by the worker when a recording starts: the most samples
  // the ring held after a callback (how far the worker was behind), the most frames one callback
  // delivered, and the longest time between two callbacks.
  std::atomic<uint64_t> peak_fill{0};
  std::atomic<uint64_t> largest_delivery{0};
  std::atomic<int64_t> worst_callback_gap_ns{0};
  std::atomic<int64_t> last_callback_ns{0};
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
