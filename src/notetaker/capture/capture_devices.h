#pragma once
// The audio endpoints a meeting records from, behind one small interface: the default
// microphone, the default output (recorded in loopback) and opening either as a stream that
// hands mono chunks to the capture thread from a device thread of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "notetaker/capture/capture_types.h"
#include "utils/channel.h"
#include "utils/result.h"

namespace orvak::notetaker::capture {

using ChunkSender = Sender<CaptureChunk>;

// A running stream; destroying it stops the stream and waits for its device thread.
class CaptureStream {
public:
  virtual ~CaptureStream() = default;
};

struct OpenedStream {
  std::unique_ptr<CaptureStream> stream;
  uint32_t sample_rate = 0;
};

class CaptureDevices {
public:
  virtual ~CaptureDevices() = default;
  // The platform's default capture endpoint; none when there is none or the request failed.
  virtual std::optional<std::string> default_microphone() = 0;
  // The platform's default render endpoint; none when there is none or the request failed.
  virtual std::optional<std::string> default_output() = 0;
  // Opens `device` as the track's stream (a render endpoint for Them) and starts it; the
  // stream sends its chunks on `chunks` and logs its errors while it runs.
  virtual Result<OpenedStream> open(const std::string& device, CaptureChannel channel, ChunkSender chunks) = 0;
};

// The log line of a stream that failed while recording (the capture goes on).
void log_stream_error(const std::string& message);

}  // namespace orvak::notetaker::capture
