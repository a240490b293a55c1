#pragma once
// The application's side of one engine worker process: start it from our own executable with
// piped standard streams, greet it, queue request frames, wait for replies under a deadline,
// tell a dead worker from a hung one, and shut it down.

#include "engine_supervisor/protocol/records.h"
#include "utils/channel.h"
#include "utils/result.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvak::engine_supervisor::supervisor {

inline constexpr const char* kLogTarget = "tilvo_app_lib::engine_supervisor::supervisor";

// Why a worker operation failed.
struct WorkerError {
  enum class Kind { Spawn, Reported, Crashed, TimedOut, Cancelled };
  Kind kind = Kind::Reported;
  std::string text;                      // OS error, reported text or crash detail
  std::chrono::nanoseconds timeout{0};   // TimedOut only

  static WorkerError spawn(std::string os_error) { return {Kind::Spawn, std::move(os_error), {}}; }
  static WorkerError reported(std::string t) { return {Kind::Reported, std::move(t), {}}; }
  static WorkerError crashed(std::string detail) { return {Kind::Crashed, std::move(detail), {}}; }
  static WorkerError timed_out(std::chrono::nanoseconds d) { return {Kind::TimedOut, {}, d}; }
  static WorkerError cancelled() { return {Kind::Cancelled, {}, {}}; }
  bool crashed_or_timed_out() const { return kind == Kind::Crashed || kind == Kind::TimedOut; }
  std::string display() const;
};

// "60s", "61.25s", "500ms", "1.5µs", "20ns".
std::string format_duration(std::chrono::nanoseconds d);

enum class WaitOp { Hello, ModelLoad, Transcription, StreamBegin, StreamFeed, StreamFinalize, StreamReset };
const char* wait_op_name(WaitOp op);
WaitOp wait_op_of(const protocol::Request& request);

struct Reply {
  protocol::Response response;
  std::vector<float> samples;
};

// How workers are started: the executable (empty means the running one) and extra variables
// for the child's environment. Tests point it at the built binary.
struct WorkerLaunch {
  std::filesystem::path executable;
  std::map<std::string, std::string> env;
  // Upper bound of the model load, run and stream deadlines; only tests shorten the waits this way.
  std::optional<std::chrono::nanoseconds> max_deadline;
};

// What an engine supervisor shares between its handle, its thread and other threads.
class WorkerChild;
struct SupervisorShared {
  explicit SupervisorShared(bool allowed, WorkerLaunch l = {}) : gpu_allowed(allowed), launch(std::move(l)) {}

  std::mutex devices_mu;
  std::optional<std::vector<protocol::DeviceInfo>> devices;
  std::mutex listing_lock;
  std::atomic<bool> gpu_unavailable{false};
  const bool gpu_allowed;
  const WorkerLaunch launch;

  struct InFlightRequest {
    WaitOp op;
    std::shared_ptr<WorkerChild> child;
  };
  std::mutex in_flight_mu;
  std::optional<InFlightRequest> in_flight;

  std::mutex loaded_info_mu;
  std::optional<protocol::LoadedInfo> loaded_info;

  std::atomic<uint64_t> cancel_generation{0};
  std::atomic<uint64_t> unload_requests{0};
  std::atomic<uint64_t> last_stream_id{0};

  std::chrono::nanoseconds deadline(std::chrono::nanoseconds d) const {
    return launch.max_deadline && *launch.max_deadline < d ? *launch.max_deadline : d;
  }
};

// Last lines of the worker's standard error (at most 64).
class NativeOutputTail {
public:
  static constexpr size_t kMaxLines = 64;
  void append(std::string line);
  // The stored lines without the worker's log records.
  std::vector<std::string> native_lines() const;

private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// The part of a worker other threads may reach (to kill it on cancellation).
class WorkerChild {
public:
  WorkerChild(pid_t pid, Sender<std::vector<uint8_t>> sender) : pid_(pid), sender_(std::move(sender)) {}
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  bool send_frame(std::vector<uint8_t> frame);
  void drop_sender();
  void kill();
  // Polls (5 ms steps) until exited or `seconds` passed: the wait status, or nothing.
  std::optional<int> wait_for_exit(int seconds);
  // Kills when still running and waits for the end without a time limit.
  void kill_and_reap();

private:
  std::optional<int> poll_locked();
  std::optional<int> wait_locked(int seconds);

  const pid_t pid_;
  std::mutex child_mu_;
  std::optional<int> status_;  // set once reaped; the pid is never signalled after that
  std::mutex sender_mu_;
  Sender<std::vector<uint8_t>> sender_;
};

// One running worker; releasing it shuts the worker down.
class WorkerProcess {
public:
  WorkerProcess(Receiver<Reply> replies, Receiver<bool> stderr_done, std::shared_ptr<WorkerChild> child,
                std::shared_ptr<NativeOutputTail> tail)
      : replies_(std::move(replies)), stderr_done_(std::move(stderr_done)), child_(std::move(child)), tail_(std::move(tail)) {}
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  uint32_t pid() const { return child_->pid(); }
  const std::shared_ptr<WorkerChild>& child() const { return child_; }
  bool send_frame(std::vector<uint8_t> frame) { return child_->send_frame(std::move(frame)); }

  std::optional<protocol::LoadedInfo> loaded;

  // The next reply within `timeout`; an Error reply becomes Reported.
  Result<Reply, WorkerError> await_reply(WaitOp op, std::chrono::nanoseconds timeout);
  WorkerError describe_death();
  std::vector<std::string> native_output_lines() const { return tail_->native_lines(); }

private:
  Receiver<Reply> replies_;
  Receiver<bool> stderr_done_;
  std::shared_ptr<WorkerChild> child_;
  std::shared_ptr<NativeOutputTail> tail_;
};

// Starts a worker and completes the handshake (devices stored in `shared` when reported).
Result<std::unique_ptr<WorkerProcess>, WorkerError> spawn_worker(SupervisorShared& shared, bool cpu_only,
                                                                       bool list_devices);

void mark_gpu_unavailable(SupervisorShared& shared, const std::string& reason);

// Upper-case name of the current maximum log level ("OFF" when nothing is logged).
std::string current_max_level_name();

}  // namespace orvak::engine_supervisor::supervisor
