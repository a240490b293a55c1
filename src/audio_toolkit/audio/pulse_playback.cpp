/*
 * Plays a buffer of float samples by letting the server pull it. open() settles the sink and
 * connects, play() scales the samples and starts a stream, and on_write then runs on the main
 * loop's thread and hands over the next piece when the server asks. The buffer and position are
 * shared with that thread under the main loop's lock, while the atomic written flag can be read
 * without it.
 */
#include "audio_toolkit/audio/pulse_playback.h"

#include <fmt/format.h>

#include <atomic>

#include "audio_toolkit/audio/pulse_connection.h"
#include "audio_toolkit/audio/pulse_devices.h"

namespace orvak::audio_toolkit::audio::pulse {

struct OutputStream::Impl {
  std::unique_ptr<Connection> conn;
  std::string sink;
  pa_stream* stream = nullptr;
  std::vector<float> samples;
  size_t next = 0;  // next sample to write (playback thread)
  std::atomic<bool> written{false};

  ~Impl() {
    if (stream) {
      // The lock has a scope of its own so that it is released before conn.reset() frees the loop
      // it points to. The callbacks are removed first, so that disconnecting cannot call into an
      // object being destroyed.
      Connection::Lock lock(*conn);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    conn.reset();
  }

  static void on_state(pa_stream*, void* self) { static_cast<Impl*>(self)->conn->signal(); }

  static void on_write(pa_stream* s, size_t nbytes, void* self) {
    auto* impl = static_cast<Impl*>(self);
    // In bytes, like nbytes. With 1000 samples and next at 900, 400 bytes are left; a request for
    // 1024 then writes 400 and moves next to 1000.
    size_t left = (impl->samples.size() - impl->next) * sizeof(float);
    size_t n = std::min(nbytes, left);
    if (n > 0) {
      pa_stream_write(s, impl->samples.data() + impl->next, n, nullptr, 0, PA_SEEK_RELATIVE);
      impl->next += n / sizeof(float);
    }
    // The written check makes the trigger happen once, though the server may go on asking. An
    // empty buffer gets here on the first request.
    if (impl->next >= impl->samples.size() && !impl->written) {
      impl->written = true;
      // A sound shorter than the pre-buffer would otherwise never start.
      pa_operation* op = pa_stream_trigger(s, nullptr, nullptr);
      if (op) pa_operation_unref(op);
    }
  }
};

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::~OutputStream() = default;

Result<std::unique_ptr<OutputStream>> OutputStream::open(const std::string& sink, std::chrono::milliseconds timeout) {
  std::string name = sink;
  if (name.empty()) {
    auto def = default_sink_name();
    if (!def) return fail(def.error());
    if (def->empty()) return fail("No default output device");
    name = def.value();
  } else {
    auto info = sink_info(name);
    if (!info) return fail(info.error());
  }
  auto conn = Connection::open("orvak-pa-play", timeout);
  if (!conn) return fail(conn.error());
  auto impl = std::make_unique<Impl>();
  impl->conn = std::move(conn.value());
  impl->sink = std::move(name);
  return std::unique_ptr<OutputStream>(new OutputStream(std::move(impl)));
}

const std::string& OutputStream::sink_name() const { return impl_->sink; }

Status<> OutputStream::play(std::vector<float> samples, uint32_t rate, uint16_t channels, float gain) {
  pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, rate, static_cast<uint8_t>(channels)};
  if (!pa_sample_spec_valid(&ss)) return fail(fmt::format("Invalid sound format: {} Hz, {} channels", rate, channels));
  // stream stays set until the destructor, so one OutputStream takes one sound.
  if (impl_->stream) return fail("This output is already playing");
  for (float& x : samples) x *= gain;
  Connection& c = *impl_->conn;
  Connection::Lock lock(c);
  // The buffer and position must be in place before the stream connects, since on_write may run
  // from then on.
  impl_->samples = std::move(samples);
  impl_->next = 0;
  impl_->written = false;
  impl_->stream = pa_stream_new(c.context(), "Orvak sound", &ss, nullptr);
  if (!impl_->stream) return fail(c.last_error());
  pa_stream_set_state_callback(impl_->stream, &Impl::on_state, impl_.get());
  pa_stream_set_write_callback(impl_->stream, &Impl::on_write, impl_.get());
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server; only the target length is chosen here. For 48000 Hz
  // stereo, 50 ms is 48000 * 2 * 4 * 0.05 = 19200 bytes.
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &ss));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(impl_->stream, impl_->sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    return fail(c.last_error());
  }
  // Returns when the stream is ready, not when the sound has ended; all_written() tells about the
  // progress.
  return c.wait_stream_ready(impl_->stream, "playback", kReadyTimeout);
}

bool OutputStream::all_written() const { return impl_->written.load(); }

}  // namespace orvak::audio_toolkit::audio::pulse
