#pragma once
// Playback of a decoded sound to one PulseAudio sink. An OutputStream is opened on a sink
// (checked to exist); play() hands it interleaved float samples at a gain; dropping the stream
// stops playback at once, whatever is left.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::audio_toolkit::audio::pulse {

class OutputStream {
public:
  // The named sink, or the server's default when the name is empty. Fails when there is no such
  // sink (or no default) or the server does not answer in time.
  static Result<std::unique_ptr<OutputStream>> open(const std::string& sink,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~OutputStream();

  const std::string& sink_name() const;
  // Starts playing the samples (interleaved, `channels` per frame) scaled by gain.
  Status<> play(std::vector<float> samples, uint32_t rate, uint16_t channels, float gain);
  // True once every sample has been handed to the server.
  bool all_written() const;

  struct Impl;

private:
  explicit OutputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::audio_toolkit::audio::pulse
