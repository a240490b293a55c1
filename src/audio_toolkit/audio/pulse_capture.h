#pragma once
// A capture stream on one PulseAudio source. Data arrives on the connection's own thread (the
// capture thread) as interleaved samples of the requested format; dropping the stream stops
// capture and ends that thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio_toolkit/audio/sample_format.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::audio::pulse {

struct StreamSpec {
  SampleFormat format = SampleFormat::F32;
  uint32_t rate = 48000;
  uint16_t channels = 1;
  // Whether the server keeps the stream's timing up to date, so that each chunk's capture time
  // follows the stream's own latency rather than only when the chunk was read.
  bool timed = false;
};

class InputStream {
public:
  // Called on the capture thread with whole frames of interleaved samples and the monotonic
  // time at which the first of them was captured; must not block.
  using DataFn = std::function<void(const void* data, size_t bytes, std::chrono::steady_clock::time_point captured_at)>;
  // Called once on the capture thread when the stream or the server connection fails (for
  // example the source disappeared), with the audio server's text for the failure.
  using ErrorFn = std::function<void(const std::string& message)>;

  // Connects a stream (not yet delivering) to the named source; the capture thread gets
  // `thread_name`. Fails when the source does not exist or the stream does not become ready
  // within the timeout.
  static Result<std::unique_ptr<InputStream>> create(const std::string& source, const StreamSpec& spec,
                                                      const std::string& thread_name, DataFn on_data,
                                                      ErrorFn on_error,
                                                      std::chrono::milliseconds ready_timeout = std::chrono::seconds(5));
  // Starts delivering data.
  Status<> start();
  ~InputStream();

  struct Impl;

private:
  explicit InputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::audio_toolkit::audio::pulse
