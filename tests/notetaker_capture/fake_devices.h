#pragma once
// Capture endpoints the test drives itself: a microphone and an output whose "device thread"
// is the test, delivering buffers through the real conversion, and a clock the test moves.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/capture/capture_clock.h"
#include "notetaker/capture/capture_devices.h"
#include "notetaker/capture/downmix.h"

namespace orvak::notetaker::capture::test {

class ManualClock {
public:
  CaptureClock::Instant now() const { return CaptureClock::Instant(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  CaptureClock::Now source() {
    return [this] { return now(); };
  }

private:
  std::atomic<std::int64_t> ns_{1'000'000'000};
};

class FakeDevices final : public CaptureDevices {
public:
  std::optional<std::string> microphone = "fake-mic";
  std::optional<std::string> output = "fake-out";
  uint32_t mic_rate = 48000;
  uint32_t output_rate = 44100;
  std::optional<std::string> mic_error;     // open fails with this text
  std::optional<std::string> output_error;  // open fails with this text

  std::optional<std::string> default_microphone() override { return microphone; }
  std::optional<std::string> default_output() override { return output; }
  Result<OpenedStream> open(const std::string&, CaptureChannel channel, ChunkSender chunks) override {
    const bool me = channel == CaptureChannel::Me;
    if (me && mic_error) return fail(*mic_error);
    if (!me && output_error) return fail(*output_error);
    std::lock_guard lock(mutex_);
    senders_[channel] = std::move(chunks);
    return OpenedStream{std::make_unique<Stream>(*this, channel), me ? mic_rate : output_rate};
  }

  // One device buffer of interleaved float samples through the data callback's conversion,
  // with the time its first sample was captured when the device tells it; false when the
  // stream is not open.
  bool deliver(CaptureChannel channel, const std::vector<float>& interleaved, uint16_t channels = 1,
               std::optional<CaptureClock::Instant> captured_at = std::nullopt) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(channel);
    if (it == senders_.end()) return false;
    it->second.send(CaptureChunk{channel,
                                 downmix_to_mono(audio_toolkit::audio::SampleFormat::F32, channels, interleaved.data(),
                                                 interleaved.size() * sizeof(float)),
                                 captured_at});
    return true;
  }
  bool is_open(CaptureChannel channel) {
    std::lock_guard lock(mutex_);
    return senders_.count(channel) > 0;
  }

private:
  struct Stream final : CaptureStream {
    Stream(FakeDevices& d, CaptureChannel c) : devices(d), channel(c) {}
    ~Stream() override {
      std::lock_guard lock(devices.mutex_);
      devices.senders_.erase(channel);
    }
    FakeDevices& devices;
    CaptureChannel channel;
  };
  std::mutex mutex_;
  std::map<CaptureChannel, ChunkSender> senders_;
};

}  // namespace orvak::notetaker::capture::test
