#include "notetaker/capture/pulse_capture_devices.h"

#include "audio_toolkit/audio/pulse_capture.h"
#include "log/log.h"

namespace orvak::notetaker::capture {
namespace {

namespace pulse = ::orvak::audio_toolkit::audio::pulse;

class PulseStream final : public CaptureStream {
public:
  explicit PulseStream(std::unique_ptr<pulse::InputStream> s) : stream_(std::move(s)) {}

private:
  std::unique_ptr<pulse::InputStream> stream_;
};

}  // namespace

void log_stream_error(const std::string& message) { log::warn(kLogTarget, "Notetaker stream error: {}", message); }

std::optional<std::string> PulseCaptureDevices::default_microphone() {
  auto sources = pulse::list_sources();
  if (!sources) return std::nullopt;
  sources_ = std::move(sources->devices);
  for (const auto& d : sources_) {
    if (d.name == sources->default_name) return d.is_monitor ? std::nullopt : std::optional<std::string>(d.name);
  }
  return std::nullopt;
}

std::optional<std::string> PulseCaptureDevices::default_output() {
  auto name = pulse::default_sink_name();
  if (!name || name->empty()) return std::nullopt;
  return *name;
}

Result<OpenedStream> PulseCaptureDevices::open(const std::string& device, CaptureChannel channel, ChunkSender chunks) {
  const bool me = channel == CaptureChannel::Me;
  // A microphone is a source that is no monitor; an output is a sink, recorded through the
  // source that monitors it.
  if (sources_.empty()) {
    auto sources = pulse::list_sources();
    if (!sources) return fail(sources.error());
    sources_ = std::move(sources->devices);
  }
  const pulse::DeviceInfo* info = nullptr;
  for (const auto& d : sources_) {
    if (me ? (d.name == device && !d.is_monitor) : (d.is_monitor && d.monitor_of == device)) info = &d;
  }
  if (!info) return fail(me ? "Device does not support input" : "Device does not support output");
  // F32 at the device's own rate and layout: the server converts any device format (an S24
  // microphone included), so the callback's conversion is always the float one.
  const uint16_t channels = info->channels == 0 ? 1 : info->channels;
  // Timed: each chunk carries when it was captured, which places it on the recording clock.
  const pulse::StreamSpec spec{audio_toolkit::audio::SampleFormat::F32, info->rate, channels, true};
  auto stream = pulse::InputStream::create(
      info->name, spec, channel == CaptureChannel::Me ? "orvak-nt-me" : "orvak-nt-them",
      [chunks = std::move(chunks), channel, channels](const void* data, size_t bytes,
                                                      std::chrono::steady_clock::time_point captured_at) {
        chunks.send(CaptureChunk{channel, downmix_to_mono(audio_toolkit::audio::SampleFormat::F32, channels, data, bytes),
                                 captured_at});
      },
      [](const std::string& message) { log_stream_error(message); });
  if (!stream) return fail(stream.error());
  if (auto started = stream.value()->start(); !started) return fail(started.error());
  return OpenedStream{std::make_unique<PulseStream>(std::move(stream.value())), info->rate};
}

}  // namespace orvak::notetaker::capture
