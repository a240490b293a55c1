#pragma once
// A connection to the PulseAudio server on its own threaded main loop. Internal to the pulse_*
// files: everything else uses pulse_devices.h, pulse_capture.h and pulse_playback.h.
//
// Every wait on the server is bounded: a server that never answers, or a stream that never
// becomes ready, ends in an error after the timeout instead of blocking the caller forever.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "utils/result.h"

namespace orvak::audio_toolkit::audio::pulse {

inline constexpr std::chrono::milliseconds kReadyTimeout{5000};

class Connection {
public:
  // Connects to the server named by the environment (PULSE_SERVER) or the default one; the
  // main loop's thread gets the given name.
  static Result<std::unique_ptr<Connection>> open(const std::string& thread_name,
                                                   std::chrono::milliseconds timeout = kReadyTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const;

  // Waits (main loop locked by the caller) until pred() holds or the timeout passes; false on
  // timeout. Callbacks wake the wait with signal().
  bool wait_locked(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Runs an operation (created under the lock) to completion; false when it did not finish in
  // time or the context failed.
  bool run_locked(pa_operation* op, std::chrono::milliseconds timeout = kReadyTimeout);

  // Waits (main loop locked) until a connecting stream is ready; an error when it fails or
  // does not become ready in time. `what` names the stream in the error ("capture").
  Status<> wait_stream_ready(pa_stream* stream, const char* what, std::chrono::milliseconds timeout);

  class Lock {
  public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
  };

  // Called on the main loop's thread when the connection to the server breaks.
  void set_failure_callback(std::function<void()> cb);

private:
  Connection() = default;
  static void on_state(pa_context* c, void* self);
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> on_failure_;
};

}  // namespace orvak::audio_toolkit::audio::pulse
