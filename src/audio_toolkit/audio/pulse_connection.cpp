/*
 * Owns one connection to the PulseAudio server together with the thread that runs its main loop.
 * Server callbacks arrive on that thread and signal; callers hold the loop lock and sleep in
 * wait_locked until their condition holds or time runs out. Opening, stream readiness and
 * operations all go through that one wait.
 */
#include "audio_toolkit/audio/pulse_connection.h"

#include <fmt/format.h>

namespace orvak::audio_toolkit::audio::pulse {

namespace {
// Lives on the stack of wait_locked, which frees the timer event before returning, so on_timer
// never sees a dead flag.
struct TimerFlag {
  Connection* conn;
  bool fired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* t = static_cast<TimerFlag*>(userdata);
  t->fired = true;
  t->conn->signal();
}
}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& thread_name,
                                                     std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return fail("Failed to create the audio main loop");
  // Linux limits thread names to 15 characters plus the terminator; "orvak-mic-pulse" just fits.
  pa_threaded_mainloop_set_name(c->loop_, thread_name.substr(0, 15).c_str());
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Orvak");
  if (!c->context_) return fail("Failed to create the audio server context");
  // Set up before the loop thread starts, so no lock is needed yet.
  pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(fmt::format("Failed to connect to the audio server: {}", c->last_error()));
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) return fail("Failed to start the audio main loop");

  // Declared after c, so an early return releases the lock before the destructor stops the loop;
  // stopping it with the lock held would deadlock.
  Lock lock(*c);
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  bool in_time = c->wait_locked(
      [&] {
        state = pa_context_get_state(c->context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeout);
  if (!in_time) {
    return fail(fmt::format("The audio server did not answer within {} s",
                            std::chrono::duration<double>(timeout).count()));
  }
  if (state != PA_CONTEXT_READY) {
    return fail(fmt::format("Failed to connect to the audio server: {}", c->last_error()));
  }
  return c;
}

// The loop stops first, so no callback can run while the context is taken down. The null checks
// cover an open that failed halfway.
Connection::~Connection() {
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

void Connection::on_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  pa_context_state_t s = pa_context_get_state(c);
  // The failure callback runs on the loop thread, before waiters are woken.
  if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && conn->on_failure_) conn->on_failure_();
  conn->signal();
}

void Connection::set_failure_callback(std::function<void()> cb) {
  Lock lock(*this);
  on_failure_ = std::move(cb);
}

// The caller must hold the lock and must not be on the loop thread. The main loop's wait has no
// timeout of its own, so a timer event supplies the wake-up.
bool Connection::wait_locked(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  if (pred()) return true;
  TimerFlag flag{this};
  pa_time_event* ev = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC, &on_timer, &flag);
  bool ok = true;
  while (!pred()) {
    if (flag.fired) {
      // One last look, in case the condition came true together with the timer.
      ok = pred();
      break;
    }
    // Gives up the lock while asleep and wakes on any signal, so the condition is tested again
    // each time.
    pa_threaded_mainloop_wait(loop_);
  }
  if (ev) pa_threaded_mainloop_get_api(loop_)->time_free(ev);
  return ok;
}

Status<> Connection::wait_stream_ready(pa_stream* stream, const char* what, std::chrono::milliseconds timeout) {
  pa_stream_state_t st = PA_STREAM_UNCONNECTED;
  bool in_time = wait_locked(
      [&] {
        st = pa_stream_get_state(stream);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      timeout);
  if (!in_time) {
    return fail(fmt::format("the {} stream did not become ready within {} s", what,
                            std::chrono::duration<double>(timeout).count()));
  }
  // A stream that failed or ended also stops the wait, so being in time does not mean ready.
  if (st != PA_STREAM_READY) return fail(last_error());
  return done;
}

// Takes over the caller's reference to the operation; null counts as failure. A lost connection
// ends the wait early.
bool Connection::run_locked(pa_operation* op, std::chrono::milliseconds timeout) {
  if (!op) return false;
  bool ok = wait_locked(
      [&] {
        return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
      },
      timeout);
  bool done = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
  // Cancelled so that its callback cannot run after this method has given up.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

}  // namespace orvak::audio_toolkit::audio::pulse
