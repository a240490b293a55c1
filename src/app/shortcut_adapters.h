#pragma once
// How the shortcut handler reaches the dictation side: the coordinator for the two dictation
// bindings, the actions table for the others, and the microphone's is-recording flag.

#include <memory>

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::audio {
class AudioRecordingManager;
}
namespace orvak::transcription_coordinator {
class TranscriptionCoordinator;
}

namespace orvak::app {

void register_coordinator_adapter(shell::AppHandle& app,
                                  std::weak_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator);
void register_shortcut_adapters(shell::AppHandle& app, std::shared_ptr<managers::audio::AudioRecordingManager> audio);

}  // namespace orvak::app
