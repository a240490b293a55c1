#pragma once
// The transcription manager: the one owner of the loaded speech model. A model runs either in
// the engine worker process (the native engine, through the engine supervisor) or in this
// process (an ONNX engine held in the engine slot); callers never see which. It loads, runs
// (in one pass or as a live stream) and unloads models, unloads idle ones, and reports every
// change as "model-state-changed".
//
// A manager lives in a std::shared_ptr made by `create`: the live-stream worker keeps a
// reference of its own while it runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_supervisor/supervisor/supervisor.h"
#include "managers/transcription/finalize_transcript.h"
#include "managers/transcription/stream_slot.h"
#include "utils/result.h"
#include "utils/wake.h"

namespace orvak::shell {
class AppHandle;
}
namespace vocalith::onnx {
class SpeechEngine;
}
namespace orvak::managers::model {
class ModelManager;
struct ModelInfo;
}  // namespace orvak::managers::model

namespace orvak::managers::transcription {

inline constexpr std::string_view kManagerLogTarget = "tilvo_app_lib::managers::transcription";

// Milliseconds since the Unix epoch.
using WallClock = std::function<std::int64_t()>;
std::int64_t system_clock_ms();

struct ManagerOptions {
  // A quiet manager (the notetaker's private one) emits no "model-state-changed" events,
  // ignores the "immediately" unload policy and runs no idle watcher.
  bool quiet = false;
  // The idle watcher thread; off for managers that live only for one job.
  bool idle_watcher = true;
  // How engine workers are started (by default from the running executable).
  engine_supervisor::supervisor::WorkerLaunch worker_launch;
  // The wall clock of the activity time and the idle watcher; tests inject their own.
  WallClock clock = system_clock_ms;
  // Whether the microphone records now (the model then stays loaded); by default the
  // registered audio recording manager is asked.
  std::function<bool()> is_recording;
};

// What `finish_stream` hands the transcription task.
struct StreamFinish {
  enum class Kind { NoText, Text, Failed };
  Kind kind = Kind::NoText;  // NoText: transcribe the recorded samples in one pass instead
  std::string text;          // Text: the final text after the text pipeline; Failed: the error
};

// The payload of "model-state-changed"; absent values travel as null.
struct ModelStateEvent {
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};
// Sends "model-state-changed" to every window.
void emit_model_state(shell::AppHandle& app, const ModelStateEvent& event);

class TranscriptionManager;

// Holds the loading flag for one load that others must wait for; clears it (waking every
// waiter) when released.
class LoadingGuard {
public:
  explicit LoadingGuard(TranscriptionManager& manager) : manager_(&manager) {}
  LoadingGuard(LoadingGuard&& other) noexcept : manager_(std::exchange(other.manager_, nullptr)) {}
  LoadingGuard& operator=(LoadingGuard&&) = delete;
  ~LoadingGuard();

private:
  TranscriptionManager* manager_;
};

class TranscriptionManager : public std::enable_shared_from_this<TranscriptionManager> {
public:
  // Fails when the engine thread or the idle watcher thread cannot start.
  static Result<std::shared_ptr<TranscriptionManager>> create(shell::AppHandle& app,
                                                              std::shared_ptr<orvak::managers::model::ModelManager> models,
                                                              ManagerOptions options = {});
  // Only `create` can make the key.
  class Key {
    friend class TranscriptionManager;
    Key() = default;
  };
  TranscriptionManager(Key, shell::AppHandle& app, std::shared_ptr<orvak::managers::model::ModelManager> models,
                       ManagerOptions options, engine_supervisor::supervisor::EngineSupervisor supervisor);
  ~TranscriptionManager();
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // --- loading and unloading ---
  // `device_index` picks a compute device of the native engine (only the command line gives
  // one). Sets the loading flag for its run unless the caller already holds a LoadingGuard.
  Status<> load_model(const std::string& model_id, std::optional<std::uint64_t> device_index = std::nullopt);
  // Starts an unload without waiting for the worker; the pending acknowledgement is returned.
  std::optional<Receiver<engine_supervisor::supervisor::Ack>> release_engine();
  // Releases the model and waits for the worker to let it go.
  void unload_model();
  // Unloads at once when the unload timeout is "immediately" (not on a quiet manager).
  void maybe_unload_immediately(const std::string& reason);

  // The loading flag: sets it, after waiting for a running load to end.
  LoadingGuard begin_loading();
  // Sets it only when no load runs; nothing otherwise.
  std::optional<LoadingGuard> try_begin_loading();
  bool is_loading() const;
  // Blocks while a load runs.
  void wait_for_loading();

  // Where the model's files are on disk, checked now (not the registry's flags alone): a file
  // or folder that has gone since the last scan marks the model missing and fails.
  Result<std::filesystem::path> resolve_model_files(const std::string& model_id);

  // --- state ---
  std::optional<std::string> current_model_id() const;
  std::optional<engine_supervisor::protocol::LoadedInfo> loaded_worker_info() const;
  bool has_loaded_engine() const;
  // A worker model or an in-process engine.
  bool is_model_loaded() const;
  // The worker's back end, "onnx" for an in-process engine, none when nothing is loaded.
  std::optional<std::string> bound_backend() const;
  std::int64_t last_activity_ms() const { return last_activity_ms_.load(); }
  // Set by the accelerator and GPU-device commands (registered with the model commands); the
  // next dictation's model kickoff reloads the selected model even when one is loaded, and
  // clears the flag before that load.
  std::atomic<bool>& reload_pending() { return reload_pending_; }
  engine_supervisor::supervisor::EngineSupervisor& supervisor() { return supervisor_; }
  const std::shared_ptr<orvak::managers::model::ModelManager>& model_manager() const { return models_; }
  bool quiet() const { return options_.quiet; }

  // --- transcription ---
  // Mono 16 kHz samples to the finished transcript text (possibly empty).
  Result<std::string> transcribe(std::vector<float> samples);
  // Forgets a worker model that the supervisor no longer holds after a failed request.
  void handle_worker_model_lost(const std::string& model_id, const std::string& error);

  // --- live stream ---
  void start_stream();
  // The recorder's sample callback: forwards a block while a live stream accepts samples.
  void push_stream_samples(std::span<const float> samples) { slot_->push_stream_samples(samples); }
  std::optional<Sender<StreamMessage>> take_stream_sender() { return slot_->take_sender(); }
  void stop_stream();
  // Blocks until the stream worker answers.
  StreamFinish finish_stream();
  // The door the audio recording manager is given for the recorder's blocks.
  const std::shared_ptr<StreamSlot>& stream_slot() const { return slot_; }
  bool live_stream_active() const { return live_stream_active_->load(); }

  // --- idle unloading ---
  // One pass of the idle watcher. Answers how long the thread may sleep before the next pass
  // can find something to do: until the idle limit runs out, 10 s while a recording keeps the
  // model in use; none while only a change can (a model loaded, the settings written).
  std::optional<std::chrono::milliseconds> idle_watcher_pass();

  // --- engine initialisation ---
  void init_transcribe_engine();
  // Runs init_transcribe_engine and the accelerator listing once on the manager's own
  // "engine-init" thread, which the destructor joins: it only ever touches this manager.
  // Later calls do nothing.
  void start_engine_initialisation();
  // The accelerators and GPU devices the settings screen offers, as JSON text.
  std::string list_devices_for_accelerators();

private:
  friend class LoadingGuard;

  Status<> load_worker_model(const orvak::managers::model::ModelInfo& info, const std::filesystem::path& path,
                             std::optional<std::uint64_t> device_index);
  void emit_model_state(const char* event_type, const std::optional<std::string>& id,
                        const std::optional<std::string>& name, const std::optional<std::string>& error);
  std::optional<Receiver<engine_supervisor::supervisor::Ack>> unload_worker_model();
  void end_loading();
  void touch() { last_activity_ms_ = options_.clock(); }
  bool recording_now();
  void run_idle_watcher();
  static void stream_worker(std::shared_ptr<TranscriptionManager> self, Receiver<StreamMessage> messages,
                            std::uint64_t token);

  shell::AppHandle& app_;
  std::shared_ptr<orvak::managers::model::ModelManager> models_;
  ManagerOptions options_;
  engine_supervisor::supervisor::EngineSupervisor supervisor_;
  std::atomic<std::int64_t> last_activity_ms_{0};
  std::atomic<bool> reload_pending_{false};

  mutable std::mutex loading_mutex_;
  std::condition_variable loading_done_;
  bool loading_ = false;

  mutable std::mutex engine_mutex_;
  std::unique_ptr<vocalith::onnx::SpeechEngine> engine_;

  mutable std::mutex id_mutex_;
  std::optional<std::string> current_id_;

  std::shared_ptr<StreamSlot> slot_ = std::make_shared<StreamSlot>();
  std::shared_ptr<std::atomic<bool>> live_stream_active_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> next_stream_worker_token_{1};
  std::atomic<std::uint64_t> stream_worker_token_{0};

  // Wakes the idle watcher early (a load, a settings change); closed when the manager ends.
  std::shared_ptr<Wake> idle_wake_ = std::make_shared<Wake>();
  std::thread watcher_;
  std::once_flag engine_init_once_;
  std::thread engine_init_;
};

// The idle limit of an unload-timeout setting value in seconds; none for "never" and
// "immediately" (the watcher leaves both alone).
std::optional<std::int64_t> idle_limit_seconds(settings::ModelUnloadTimeout timeout);

// Reads the accelerator settings: logs the native engine's preference (used at its next load)
// and sets the process-wide ONNX Runtime accelerator of the in-process engines.
void apply_accelerator_settings(shell::AppHandle& app);

// True when this x64 program runs emulated on an ARM64 host; never on Linux.
bool is_arm64_emulated();

// Panics of the in-process engines arrive as exceptions; their text for the logs.
std::string panic_message(std::exception_ptr panic);

}  // namespace orvak::managers::transcription
