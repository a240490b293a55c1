#pragma once
// The dictation services of the desktop start-up: the model registry, the transcription
// manager, the dictation microphone and the pipeline that joins them, and the adapters through
// which shortcuts, second launches, the cancel operation and the dictation guard reach them.

#include <memory>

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

namespace orvak::app {

// What the start-up steps build, step by step, before they are registered together.
struct DictationServices {
  std::shared_ptr<managers::model::ModelManager> models;
  std::shared_ptr<managers::transcription::TranscriptionManager> transcription;
  std::shared_ptr<managers::audio::AudioRecordingManager> audio;
};

// A handle that shares the shell without owning it: the shell outlives every service.
std::shared_ptr<shell::AppHandle> shared_app(shell::AppHandle& app);

Status<> create_model_manager(shell::AppHandle& app, DictationServices& services);
Status<> create_transcription_manager(shell::AppHandle& app, DictationServices& services);
Status<> create_recording_manager(shell::AppHandle& app, DictationServices& services);
// Registers the managers, the dictation pipeline and the adapters that reach them.
void register_dictation_services(shell::AppHandle& app, const DictationServices& services);

// The cancel operation's steps; they look the services up when a cancel runs, so they may be
// registered before the services exist.
void register_cancel_steps(shell::AppHandle& app);
// The coordinator thread and its service, with the shortcut handler's way in.
void start_coordinator(shell::AppHandle& app);
// Starts the shortcut back end the settings select and registers the bindings (only the
// first call in a process acts).
void start_shortcuts(shell::AppHandle& app);
// Waits for a model load that a dictation started on its own thread: ending the process
// under it would free what the engine is still reading.
void wait_for_model_load(shell::AppHandle& app);

}  // namespace orvak::app
