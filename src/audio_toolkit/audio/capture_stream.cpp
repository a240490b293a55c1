/*
 * Opens the microphone and turns what it delivers into mono floats for a recorder worker.
 * build_capture_stream settles the input configuration, makes the ring, gives its producer end to
 * a CaptureWriter and hands the consumer end back with the running stream. From then on the
 * capture thread drives the writer: on_bytes picks the sample type and on_samples mixes each frame
 * down and commits it. Both threads share only the ring and the atomics in CaptureControl, so the
 * callback takes no lock here.
 */
#include "audio_toolkit/audio/capture_stream.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "audio_toolkit/audio/log_target.h"
#include "audio_toolkit/audio/pulse_capture.h"
#include "log/log.h"
#include "utils/duration_text.h"

namespace orvak::audio_toolkit::audio {

namespace {

// Full scale maps to -1.0 up to just under 1.0: int16 -32768 gives -1.0 and 32767 gives 0.99997.
// Unsigned bytes are centred on 128, so 128 is silence.
inline float to_float(int8_t x) { return static_cast<float>(x) / 128.0f; }
inline float to_float(uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
inline float to_float(int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float to_float(int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
inline float to_float(float x) { return x; }

}  // namespace

// Keep this list equal to the cases in on_bytes, which silently ignores any other format.
bool is_accepted_capture_format(SampleFormat f) {
  return f == SampleFormat::I8 || f == SampleFormat::I16 || f == SampleFormat::I32 || f == SampleFormat::U8 ||
         f == SampleFormat::F32;
}

// A channel count of 0 becomes 1, so the division in on_samples is defined. The selected channel
// counts from 0, and one outside the frame falls back to averaging.
CaptureWriter::CaptureWriter(RingProducer producer, std::shared_ptr<CaptureControl> control, uint16_t channels,
                             std::optional<uint16_t> channel)
    : producer_(std::move(producer)),
      control_(std::move(control)),
      channels_(channels == 0 ? 1 : channels),
      use_channel_(channel.has_value() && *channel < channels),
      channel_(channel.value_or(0)) {}

namespace {
// The callback is the only writer of these figures; the worker only resets them.
void raise_to(std::atomic<uint64_t>& a, uint64_t v) {
  if (v > a.load(std::memory_order_relaxed)) a.store(v, std::memory_order_relaxed);
}
void raise_to(std::atomic<int64_t>& a, int64_t v) {
  if (v > a.load(std::memory_order_relaxed)) a.store(v, std::memory_order_relaxed);
}
}  // namespace

template <class T>
void CaptureWriter::on_samples(const T* samples, size_t count) {
  CaptureControl& ctl = *control_;
  const int64_t now_ns = std::chrono::steady_clock::now().time_since_epoch().count();
  // Zero means no earlier callback, so the first one records no gap. The time is taken before the
  // pause check, so paused callbacks count too.
  const int64_t last_ns = ctl.last_callback_ns.exchange(now_ns, std::memory_order_relaxed);
  if (last_ns != 0) raise_to(ctl.worst_callback_gap_ns, now_ns - last_ns);
  // Both flags are needed: the first delivery after a request is still written and then
  // acknowledged below; later ones are discarded.
  if (ctl.pause_requested.load(std::memory_order_acquire) && ctl.paused.load(std::memory_order_acquire)) return;
  size_t frames = count / channels_;
  // When the ring is short of room the newest frames are lost: with 480 delivered and 300 slots
  // free, the first 300 are stored and 180 counted as dropped.
  size_t n = std::min(frames, producer_.free_slots());
  auto [a, b] = producer_.reserve(n);
  size_t frame = 0;
  auto mono = [&](size_t f) -> float {
    const T* fr = samples + f * channels_;
    if (channels_ == 1) return to_float(fr[0]);
    if (use_channel_) return to_float(fr[channel_]);
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels_; ++c) sum += to_float(fr[c]);
    return sum / static_cast<float>(channels_);
  };
  // The reserved space comes in two pieces; the frame index runs on from the first into the
  // second.
  for (float& slot : a) slot = mono(frame++);
  for (float& slot : b) slot = mono(frame++);
  producer_.commit(n);
  raise_to(ctl.largest_delivery, frames);
  raise_to(ctl.peak_fill, producer_.capacity() - producer_.free_slots());
  if (frames > n) ctl.dropped_samples.fetch_add(frames - n, std::memory_order_relaxed);
  // Acknowledge only after the commit. With release order, a worker that reads true with acquire
  // also sees these last samples in the ring.
  if (ctl.pause_requested.load(std::memory_order_acquire)) ctl.paused.store(true, std::memory_order_release);
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here.
template void CaptureWriter::on_samples<int8_t>(const int8_t*, size_t);
template void CaptureWriter::on_samples<uint8_t>(const uint8_t*, size_t);
template void CaptureWriter::on_samples<int16_t>(const int16_t*, size_t);
template void CaptureWriter::on_samples<int32_t>(const int32_t*, size_t);
template void CaptureWriter::on_samples<float>(const float*, size_t);

// Converts bytes to a sample count over all channels: 1920 bytes of stereo I16 are 960 samples,
// which on_samples takes as 480 frames.
void CaptureWriter::on_bytes(SampleFormat format, const void* data, size_t bytes) {
  switch (format) {
    case SampleFormat::I8: on_samples(static_cast<const int8_t*>(data), bytes); break;
    case SampleFormat::U8: on_samples(static_cast<const uint8_t*>(data), bytes); break;
    case SampleFormat::I16: on_samples(static_cast<const int16_t*>(data), bytes / 2); break;
    case SampleFormat::I32: on_samples(static_cast<const int32_t*>(data), bytes / 4); break;
    case SampleFormat::F32: on_samples(static_cast<const float*>(data), bytes / 4); break;
    default: break;
  }
}

// Defined here, where pulse::InputStream is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CaptureStream::CaptureStream() = default;
CaptureStream::CaptureStream(CaptureStream&&) noexcept = default;
CaptureStream& CaptureStream::operator=(CaptureStream&&) noexcept = default;
CaptureStream::~CaptureStream() = default;

Result<CaptureStream> build_capture_stream(const AudioDevice& device, ConfigCache& config_cache,
                                           std::optional<uint16_t> selected_channel,
                                           std::shared_ptr<CaptureControl> control,
                                           std::shared_ptr<std::atomic<bool>> stream_failed) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  const std::string& name = device.name;  // a server device always has its name
  std::optional<InputConfig> config;
  bool cached = false;
  {
    // The lock covers only the lookup, so it is not held while the audio server is asked.
    std::lock_guard lock(config_cache.mutex);
    if (config_cache.entry && !name.empty() && config_cache.entry->device_name == name) {
      config = config_cache.entry->config;
      cached = true;
    }
  }
  if (!config) {
    auto chosen = choose_input_config(device);
    if (!chosen) return fail(fmt::format("Failed to fetch preferred config: {}", chosen.error()));
    config = chosen.value();
  }
  auto fetch_time = clock::now() - t0;
  const InputConfig cfg = *config;
  log::info(kLogTarget, "Using device: Ok({:?})\nSample rate: {}\nChannels: {}\nFormat: {}", name, cfg.sample_rate,
            cfg.channels, sample_format_name(cfg.format));

  // Stays empty for averaging, both when no channel was selected and when the selection does not
  // exist on this device. Indexes start at 0 and the log adds 1.
  std::optional<uint16_t> channel;
  if (!selected_channel) {
    log::info(kLogTarget, "Averaging all {} input channels", cfg.channels);
  } else if (*selected_channel < cfg.channels) {
    log::info(kLogTarget, "Using selected input channel: {}", *selected_channel + 1);
    channel = selected_channel;
  } else {
    log::warn(kLogTarget,
              "Selected input channel {} is out of range for a {}-channel device; averaging all channels instead",
              *selected_channel + 1, cfg.channels);
  }

  auto t1 = clock::now();
  if (!is_accepted_capture_format(cfg.format)) {
    return fail(fmt::format("Unsupported sample format: {}", sample_format_name(cfg.format)));
  }
  // One slot per mono frame: at 48000 Hz this asks for 8 * 48000 = 384000 slots, whatever the
  // channel count.
  auto [producer, consumer] = make_audio_ring(kRingSeconds * static_cast<size_t>(cfg.sample_rate));
  auto writer = std::make_shared<CaptureWriter>(std::move(producer), control, cfg.channels, channel);
  SampleFormat format = cfg.format;
  // std::function needs a copyable callable, so the lambda holds the writer by shared_ptr and its
  // copies feed the same ring. A stream failure only sets the flag.
  auto stream = pulse::InputStream::create(
      name, pulse::StreamSpec{format, cfg.sample_rate, cfg.channels, false}, "orvak-mic-pulse",
      [writer, format](const void* data, size_t bytes, auto) { writer->on_bytes(format, data, bytes); },
      [stream_failed](const std::string&) { stream_failed->store(true); });
  if (!stream) return fail(fmt::format("Failed to build input stream: {}", stream.error()));
  auto build_time = clock::now() - t1;
  auto t2 = clock::now();
  if (auto started = stream.value()->start(); !started) {
    return fail(fmt::format("Failed to start microphone stream: {}", started.error()));
  }
  log::debug(kLogTarget, "mic worker init: fetch_config={} (cached={}) build_stream={} play={}", duration_text(fetch_time),
             cached, duration_text(build_time), duration_text(clock::now() - t2));
  // Stored only once the stream has started, so a configuration that failed to open is not
  // remembered.
  if (!cached && !name.empty()) {
    std::lock_guard lock(config_cache.mutex);
    config_cache.entry = CachedInputConfig{name, cfg};
  }
  CaptureStream out;
  out.stream = std::move(stream.value());
  out.sample_rate = cfg.sample_rate;
  out.consumer = std::move(consumer);
  return out;
}

}  // namespace orvak::audio_toolkit::audio
