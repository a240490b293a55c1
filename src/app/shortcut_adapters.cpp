/*
 * Bridges the shortcut handler's interfaces to the dictation coordinator, the actions table and
 * the audio manager. Each adapter wraps one of these and forwards calls unchanged, and the two
 * register functions put the adapters into the application state under the interface types the
 * handler knows.
 */
#include "app/shortcut_adapters.h"

#include "actions/actions.h"
#include "managers/audio/manager.h"
#include "shell/app_handle.h"
#include "shortcut/shortcut.h"
#include "transcription_coordinator/coordinator.h"

namespace orvak::app {
namespace {

using managers::audio::AudioRecordingManager;
using transcription_coordinator::TranscriptionCoordinator;

class CoordinatorAdapter final : public shortcut::TranscriptionCoordinatorInput {
public:
  explicit CoordinatorAdapter(std::weak_ptr<TranscriptionCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  void send_input(shortcut::CoordinatorInput in) override {
    // The coordinator is held weakly, so the adapter does not keep it alive; input that arrives
    // after it is gone is dropped. The lock keeps it alive for the length of the call.
    if (auto c = coordinator_.lock())
      c->send_input(in.binding_id, in.shortcut, in.pressed, in.activation, in.hold_threshold, in.from_signal);
  }

private:
  std::weak_ptr<TranscriptionCoordinator> coordinator_;
};

// A binding other than the two dictation bindings, as the shortcut handler calls it.
class ShortcutActionAdapter final : public shortcut::ShortcutAction {
public:
  explicit ShortcutActionAdapter(std::shared_ptr<actions::ShortcutAction> action) : action_(std::move(action)) {}
  void start(shell::AppHandle& app, const std::string& id, const std::string& key) override {
    action_->start(app, id, key);
  }
  void stop(shell::AppHandle& app, const std::string& id, const std::string& key) override {
    action_->stop(app, id, key);
  }

private:
  std::shared_ptr<actions::ShortcutAction> action_;
};

class RecordingFlagAdapter final : public shortcut::RecordingFlag {
public:
  explicit RecordingFlagAdapter(std::shared_ptr<AudioRecordingManager> audio) : audio_(std::move(audio)) {}
  // Asks the manager on each call instead of caching, so the answer follows the current recording
  // state.
  bool is_recording() const override { return audio_->is_recording(); }

private:
  std::shared_ptr<AudioRecordingManager> audio_;
};

}  // namespace

void register_coordinator_adapter(shell::AppHandle& app, std::weak_ptr<TranscriptionCoordinator> coordinator) {
  app.manage_once<shortcut::TranscriptionCoordinatorInput>(std::make_shared<CoordinatorAdapter>(std::move(coordinator)));
}

void register_shortcut_adapters(shell::AppHandle& app, std::shared_ptr<AudioRecordingManager> audio) {
  app.manage_once<shortcut::RecordingFlag>(std::make_shared<RecordingFlagAdapter>(std::move(audio)));
  auto map = std::make_shared<shortcut::ShortcutActionMap>();
  // An id that the actions table does not know is left out of the map instead of being stored as a
  // null action.
  for (const char* id : {"cancel", "test"})
    if (auto action = actions::find_action(id)) map->actions[id] = std::make_shared<ShortcutActionAdapter>(action);
  // Registered once it is filled, so a lookup finds the complete map.
  app.manage_once(map);
}

}  // namespace orvak::app
