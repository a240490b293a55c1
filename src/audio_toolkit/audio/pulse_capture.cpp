#include "audio_toolkit/audio/pulse_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "audio_toolkit/audio/pulse_connection.h"
#include "audio_toolkit/audio/pulse_format.h"

namespace orvak::audio_toolkit::audio::pulse {

struct InputStream::Impl {
  std::unique_ptr<Connection> conn;
  pa_stream* stream = nullptr;
  DataFn on_data;
  ErrorFn on_error;
  size_t frame_bytes = 1;
  pa_sample_spec spec{};
  bool timed = false;
  std::atomic<bool> closing{false};
  bool error_sent = false;  // capture thread only

  ~Impl() {
    closing = true;
    if (stream) {
      Connection::Lock lock(*conn);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    conn.reset();  // stops the capture thread
  }

  void report_error(const std::string& message) {
    if (closing.load() || error_sent) return;
    error_sent = true;
    if (on_error) on_error(message);
  }

  static void on_state(pa_stream* s, void* self) {
    auto* impl = static_cast<Impl*>(self);
    pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      impl->report_error(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }
    impl->conn->signal();
  }

  // When the first sample now readable was captured. The stream's latency is the time from
  // capturing a sample to reading it, data still on its way from the server included; what is
  // readable was captured no later than now, so it reaches back at least its own length. A
  // busy thread that reads late does not move the samples later.
  std::chrono::steady_clock::time_point first_readable_captured(pa_stream* s, size_t readable) const {
    const auto now = std::chrono::steady_clock::now();
    pa_usec_t behind = pa_bytes_to_usec(readable, &spec);
    pa_usec_t latency = 0;
    int negative = 0;
    if (timed && pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) behind = std::max(behind, latency);
    return now - std::chrono::microseconds(behind);
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t readable = pa_stream_readable_size(s);
    if (readable == static_cast<size_t>(-1) || readable == 0) return;
    const auto first = impl->first_readable_captured(s, readable);
    uint64_t offset = 0;  // bytes since the first readable one
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data == nullptr) carries no samples: skip it, its time passes all the same.
      const auto at = first + std::chrono::microseconds(pa_bytes_to_usec(offset, &impl->spec));
      if (data) impl->on_data(data, bytes - bytes % impl->frame_bytes, at);
      offset += bytes;
      pa_stream_drop(s);
    }
  }

  static void on_success(pa_stream*, int, void* self) { static_cast<Impl*>(self)->conn->signal(); }
};

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<InputStream>> InputStream::create(const std::string& source, const StreamSpec& spec,
                                                          const std::string& thread_name, DataFn on_data,
                                                          ErrorFn on_error,
                                                          std::chrono::milliseconds ready_timeout) {
  auto pa_format = to_pa_format(spec.format);
  if (!pa_format) return fail(fmt::format("The audio server cannot deliver {}", sample_format_name(spec.format)));
  pa_sample_spec ss{*pa_format, spec.rate, static_cast<uint8_t>(spec.channels)};
  if (!pa_sample_spec_valid(&ss)) {
    return fail(fmt::format("Invalid capture format: {} Hz, {} channels", spec.rate, spec.channels));
  }

  auto conn = Connection::open(thread_name, ready_timeout);
  if (!conn) return fail(conn.error());
  auto impl = std::make_unique<Impl>();
  impl->conn = std::move(conn.value());
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  impl->frame_bytes = pa_frame_size(&ss);
  impl->spec = ss;
  impl->timed = spec.timed;
  Connection& c = *impl->conn;
  Impl* raw = impl.get();
  c.set_failure_callback([raw] { raw->report_error(raw->conn->last_error()); });

  Connection::Lock lock(c);
  impl->stream = pa_stream_new(c.context(), "Orvak capture", &ss, nullptr);
  if (!impl->stream) return fail(c.last_error());
  pa_stream_set_state_callback(impl->stream, &Impl::on_state, raw);
  pa_stream_set_read_callback(impl->stream, &Impl::on_read, raw);
  // Small fragments: the recorder wants audio within milliseconds, not the server's default
  // of whole seconds.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &ss));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
      (spec.timed ? PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE : 0));
  if (pa_stream_connect_record(impl->stream, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
    return fail(c.last_error());
  }
  if (auto ready = c.wait_stream_ready(raw->stream, "capture", ready_timeout); !ready) return fail(ready.error());
  return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

Status<> InputStream::start() {
  Connection& c = *impl_->conn;
  Connection::Lock lock(c);
  if (!c.run_locked(pa_stream_cork(impl_->stream, 0, &Impl::on_success, impl_.get()))) return fail(c.last_error());
  return done;
}

InputStream::~InputStream() = default;

}  // namespace orvak::audio_toolkit::audio::pulse
