#pragma once
// The dictation pipeline behind the two dictation bindings: the start opens the microphone
// and starts the recorder, the stop launches the transcription task (recording file,
// transcription, output preparation, delivery on the main thread, history), whose end
// frees the coordinator again. `install_dictation_pipeline` registers it as the
// `DictationPipeline` service that TranscribeAction hands its start and stop to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actions/post_process.h"
#include "dictation_card/delivery.h"
#include "platform/x11/active_window.h"
#include "tray/icon_state.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::model {
class ModelManager;
}
namespace orvak::managers::audio {
class AudioRecordingManager;
}
namespace orvak::managers::transcription {
class TranscriptionManager;
}

namespace orvak::actions::dictation {

// The dictation history as the transcription task uses it; the history module registers an
// implementation with the shell. Without one, recordings still go to the "recordings" folder
// of the application data folder and no entry is stored.
class DictationHistory {
public:
  virtual ~DictationHistory() = default;
  virtual std::filesystem::path recordings_dir() const = 0;
  virtual Status<> save_transcription(const std::string& file_name, const std::string& transcription_text,
                                      bool post_process_requested,
                                      const std::optional<std::string>& post_processed_text,
                                      const std::optional<std::string>& post_process_prompt) = 0;
};

using tray::TrayIconState;

struct DictationDeps {
  std::shared_ptr<shell::AppHandle> app;
  std::shared_ptr<managers::model::ModelManager> models;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  std::shared_ptr<managers::audio::AudioRecordingManager> audio;
  // Registers (true) or releases (false) the cancel shortcut in the background.
  std::function<void(bool wanted)> cancel_shortcut;
  std::function<void(TrayIconState)> tray;
  // Tells the coordinator that the pipeline is free again; by default the registered
  // TranscriptionCoordinator gets ProcessingFinished.
  std::function<void()> processing_finished;
  ChatSender chat = default_chat_sender();
  // Hands the final text to the window the dictation was meant for, or to the clipboard and
  // the dictation card (on the main thread); by default dictation_card::deliver_dictation_text.
  // `start` is the window that had the focus when the recording became ready.
  std::function<dictation_card::DeliveryOutcome(shell::AppHandle&, const std::string& text, bool interrupted,
                                                const std::optional<platform::x11::ActiveWindow>& start)>
      deliver;
};

// A transcription task runs between a stop and its ProcessingFinished.
extern std::atomic<bool> TRANSCRIPTION_SESSION_ACTIVE;

// The process behind the window that had the focus when the last recording became ready.
std::optional<std::int32_t> dictation_start_app();
// That window itself.
std::optional<platform::x11::ActiveWindow> dictation_start_window();

// "microphone_permission_denied", "no_input_device" or "unknown" for a microphone failure.
std::string recording_error_type(std::string_view detail);

// 0 without voice-activity gating; gated with the long hangover for a streaming model (2),
// else with the short one (1).
std::uint8_t record_mode(bool vad_enabled, bool streaming);

// "orvak-{unix seconds}.wav"
std::string recording_file_name(std::int64_t unix_seconds);

class DictationService : public std::enable_shared_from_this<DictationService> {
public:
  explicit DictationService(DictationDeps deps);

  // Returns once the recording has begun or failed (the audio manager's is-recording flag
  // tells which).
  void start(const std::string& binding_id);
  // Returns at once; the task it launches ends with one ProcessingFinished.
  void stop(const std::string& binding_id, bool post_process);

  // Starts loading the selected model in the background unless one is loaded (and no reload
  // is pending) or a load runs already.
  void model_kickoff();
  bool model_loading() const;
  // Transcription tasks that have ended, however they ended.
  std::uint64_t finished_tasks() const { return finished_tasks_.load(); }

  // Before the process ends: a recording still running is stopped, and the dictation is kept
  // in the history, with its text when that is ready by `deadline`, else as a failed entry
  // that can be transcribed again. What was done, for the log; empty when no dictation ran.
  std::string finish_before_exit(std::chrono::steady_clock::time_point deadline);

private:
  struct TaskInput;
  struct TaskRecord;
  void run_transcription_task(TaskInput in);
  void end_task();
  Status<> check_selected_model() const;
  void show_overlay(std::string_view state) const;
  void hide_overlay() const;
  void tray(TrayIconState state) const;
  void stop_stream() const;

  DictationDeps deps_;
  std::atomic<std::uint64_t> finished_tasks_{0};
  // The latest transcription task's record, shared with the end of the process.
  std::mutex task_mutex_;
  std::shared_ptr<TaskRecord> task_;
};

// Registers the pipeline with the shell (as DictationPipeline) and returns it.
std::shared_ptr<DictationService> install_dictation_pipeline(DictationDeps deps);

}  // namespace orvak::actions::dictation
