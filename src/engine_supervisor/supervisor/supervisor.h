#pragma once
// The engine supervisor: a thread "transcribe-engine" that owns at most one worker process,
// loads models in it, transcribes in one pass or as a live stream, restarts a crashed or hung
// worker, falls back to the CPU after a GPU failure, and lets other threads cancel.

#include "engine_supervisor/protocol/records.h"
#include "engine_supervisor/supervisor/worker_process.h"
#include "utils/channel.h"
#include "utils/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvak::engine_supervisor::supervisor {

struct EngineError {
  enum class Kind { Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string text;
  static EngineError cancelled() { return {Kind::Cancelled, {}}; }
  static EngineError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
  std::string display() const { return kind == Kind::Cancelled ? "transcription was cancelled" : text; }
};
EngineError to_engine_error(const WorkerError& e);

struct ModelSpec {
  std::string path;
  protocol::Backend backend = protocol::Backend::Auto;
  protocol::DeviceSelector device;
  bool cpu_only = false;
};

struct StreamEvent {
  std::optional<protocol::StreamText> text;
  std::chrono::nanoseconds latency{0};
  protocol::StreamUpdate update;
};
using StreamCallback = std::function<void(StreamEvent)>;

struct StreamFinal {
  protocol::StreamUpdate update;
  protocol::StreamText text;
  std::optional<std::string> language;
  std::chrono::nanoseconds latency{0};
};
// Finalize failure: no value means there is no final result (transcribe in one pass instead).
using FinalizeFailure = std::optional<EngineError>;

struct Ack {};

namespace cmd {
struct Load {
  ModelSpec spec;
  Sender<Result<protocol::LoadedInfo, EngineError>> reply;
};
struct Unload {
  Sender<Ack> reply;
};
struct Transcribe {
  std::vector<float> samples;
  protocol::RunOptions options;
  uint64_t cancel_token = 0;
  Sender<Result<protocol::Transcript, EngineError>> reply;
};
struct BeginStream {
  protocol::RunOptions run;
  protocol::StreamOptions stream;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  StreamCallback callback;
  uint64_t stream_id = 0;
  uint64_t cancel_token = 0;
  int64_t pending_ms = 0;
  Sender<std::optional<EngineError>> reply;  // nothing on success
};
struct FeedStream {
  std::vector<float> samples;
  uint64_t stream_id = 0;
};
struct FinalizeStream {
  uint64_t stream_id = 0;
  uint64_t cancel_token = 0;
  bool want_language = false;
  Sender<Result<StreamFinal, FinalizeFailure>> reply;
};
struct DropStream {
  uint64_t stream_id = 0;
};
}  // namespace cmd

using EngineCommand = std::variant<cmd::Load, cmd::Unload, cmd::Transcribe, cmd::BeginStream, cmd::FeedStream,
                                   cmd::FinalizeStream, cmd::DropStream>;

class LiveStream;

// The owner's handle. Releasing it (and every live stream handle) ends the thread.
class EngineSupervisor {
public:
  EngineSupervisor(Sender<EngineCommand> commands, std::shared_ptr<SupervisorShared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)) {}

  const std::shared_ptr<SupervisorShared>& shared() const { return shared_; }

  // Blocking calls; a closed queue or reply means the engine thread has ended.
  Result<protocol::LoadedInfo, EngineError> load(ModelSpec spec);
  // Queues the unload; the receiver may be waited on or dropped.
  Receiver<Ack> unload();
  std::optional<protocol::LoadedInfo> loaded_model() const;
  Result<protocol::Transcript, EngineError> transcribe(std::vector<float> samples, protocol::RunOptions options);
  void cancel_in_flight();

  // Begins a live stream; on success the handle feeds and finalizes it.
  Result<std::unique_ptr<LiveStream>, EngineError> begin_stream(protocol::RunOptions run, protocol::StreamOptions stream,
                                                                 StreamCallback callback);

private:
  Sender<EngineCommand> commands_;
  std::shared_ptr<SupervisorShared> shared_;
};

class LiveStream {
public:
  LiveStream(Sender<EngineCommand> commands, std::shared_ptr<std::atomic<bool>> stop_flag, uint64_t id, uint64_t token)
      : commands_(std::move(commands)), stop_flag_(std::move(stop_flag)), id_(id), token_(token) {}
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  uint64_t id() const { return id_; }
  void feed(std::vector<float> samples);
  Result<StreamFinal, FinalizeFailure> finalize(bool want_language);

private:
  Sender<EngineCommand> commands_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  uint64_t id_;
  uint64_t token_;
  bool finished_ = false;
};

// Starts the engine thread; fails with "failed to start the transcription engine thread: ..."
// when the thread cannot be created.
Result<EngineSupervisor> spawn_engine_thread(bool gpu_allowed, WorkerLaunch launch = {});

// Deadlines of the engine thread's requests.
std::chrono::nanoseconds run_deadline(size_t samples, bool gpu_worker);
std::chrono::nanoseconds stream_deadline(int64_t pending_ms, size_t new_samples, bool gpu_worker);

// The compute devices the supervisor's workers last reported, listing them once with a
// short-lived worker when nothing is stored yet. Absent when no listing ever succeeded.
std::optional<std::vector<protocol::DeviceInfo>> list_compute_devices(SupervisorShared& shared);

}  // namespace orvak::engine_supervisor::supervisor
