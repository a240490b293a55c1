#pragma once
// The meeting's endpoints on PulseAudio: the default source is the microphone (unless it is
// itself a monitor, which the server picks when no microphone exists: the other side would
// then be recorded twice), and the monitor of the default sink is the computer's sound.
// Streams ask for 32-bit float at the device's own rate and channel count and the server
// converts, as a shared-mode mix format does.

#include <vector>

#include "audio_toolkit/audio/pulse_devices.h"
#include "notetaker/capture/capture_devices.h"
#include "notetaker/capture/downmix.h"

namespace orvak::notetaker::capture {

class PulseCaptureDevices final : public CaptureDevices {
public:
  std::optional<std::string> default_microphone() override;
  std::optional<std::string> default_output() override;
  Result<OpenedStream> open(const std::string& device, CaptureChannel channel, ChunkSender chunks) override;

private:
  // The sources as default_microphone saw them: every server round trip before the second
  // stream starts delays its track against the recording clock, so open() looks devices up
  // here instead of asking the server again.
  std::vector<audio_toolkit::audio::pulse::DeviceInfo> sources_;
};

}  // namespace orvak::notetaker::capture
