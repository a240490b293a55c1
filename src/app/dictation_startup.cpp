/*
 * Builds the model, transcription and recording managers into one DictationServices, registers
 * them with the application and links them to the pipeline, the cancel steps and the coordinator
 * through small callbacks. The create steps depend on each other: transcription takes the model
 * manager, and recording takes the stream slot of the transcription manager, so they run in that
 * order and registration follows. The callbacks hold the application by reference, so it must
 * outlive whatever keeps them. Most look their service up at the moment of the call and do
 * nothing, or answer false, when it is not registered.
 */
#include "app/dictation_startup.h"

#include "actions/actions.h"
#include "actions/dictation/dictation.h"
#include "tray/tray.h"
#include "dictation_guard/dictation_guard.h"
#include "log/log.h"
#include "managers/audio/manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "notetaker/notetaker.h"
#include "overlay/overlay.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/shortcut.h"
#include "signal_handle/cancel.h"
#include "signal_handle/signal_handle.h"
#include "transcription_coordinator/coordinator.h"

namespace orvak::app {
namespace {

using managers::audio::AudioRecordingManager;
using managers::transcription::TranscriptionManager;
using transcription_coordinator::TranscriptionCoordinator;

// The dictation guard's way into the coordinator (its early finish).
class GuardInput final : public dictation_guard::DictationCoordinator {
public:
  explicit GuardInput(std::weak_ptr<TranscriptionCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
  // Input that arrives after the coordinator is gone is dropped silently; the lock keeps it alive
  // for the length of one call.
  void send_input(dictation_guard::CoordinatorInput in) override {
    if (auto c = coordinator_.lock())
      c->send_input(in.binding_id, in.shortcut, in.pressed, in.activation, in.hold_threshold, in.from_signal);
  }

private:
  // Weak, so that registering this adapter with the application does not prolong the coordinator's
  // life.
  std::weak_ptr<TranscriptionCoordinator> coordinator_;
};

// Answers false while no recording manager is registered, so callers may ask at any point of the
// start-up.
bool audio_is_recording(shell::AppHandle& app) {
  auto audio = app.try_state<AudioRecordingManager>();
  return audio && audio->is_recording();
}

}  // namespace

// Each call makes a separate control block: a weak reference expires with the last copy of the
// pointer it came from, even if pointers from other calls still live.
std::shared_ptr<shell::AppHandle> shared_app(shell::AppHandle& app) {
  // Non-owning, but with a control block of its own: a weak reference taken from it (the
  // recorder's level callback holds one) locks while the holder of this pointer lives. An
  // aliasing pointer without a control block gave weak references that never locked, so the
  // pill's meter never heard a level.
  return std::shared_ptr<shell::AppHandle>(&app, [](shell::AppHandle*) {});
}

// On failure the error text is returned and `services` stays as it was; the two steps below do the
// same.
Status<> create_model_manager(shell::AppHandle& app, DictationServices& services) {
  auto created = managers::model::ModelManager::create(app);
  if (!created.manager) return fail(created.error);
  services.models = std::move(created.manager);
  return done;
}

Status<> create_transcription_manager(shell::AppHandle& app, DictationServices& services) {
  auto created = TranscriptionManager::create(app, services.models);
  if (!created) return fail(created.error());
  services.transcription = std::move(*created);
  return done;
}

Status<> create_recording_manager(shell::AppHandle& app, DictationServices& services) {
  // Every block the recorder keeps is offered to the live preview through the manager's slot.
  // The notetaker is built after this manager: whether a meeting records is asked at the
  // moment of muting, from the notetaker registered by then.
  managers::audio::ManagerHooks hooks;
  hooks.meeting_recording = [&app] {
    auto notetaker = app.try_state<notetaker::Notetaker>();
    return notetaker && notetaker->is_recording();
  };
  // Dereferences services.transcription without a check, so create_transcription_manager must have
  // succeeded before.
  auto created = AudioRecordingManager::create(shared_app(app), services.transcription->stream_slot(), std::move(hooks));
  if (!created) return fail(created.error());
  services.audio = std::move(*created);
  return done;
}

void register_dictation_services(shell::AppHandle& app, const DictationServices& services) {
  app.manage_once(services.audio);
  app.manage_once(services.models);
  app.manage_once(services.transcription);
  // The same object under a second type: the guard finds the recorder by its own interface,
  // without knowing the manager's class.
  app.manage_once<dictation_guard::DictationRecorder>(services.audio);

  // A strong pointer here would let the registered callback keep the recorder alive. Once the
  // manager is gone the answer is nullopt.
  std::weak_ptr<AudioRecordingManager> weak_audio = services.audio;
  app.manage_once(std::make_shared<signal_handle::ActiveRecording>(signal_handle::ActiveRecording{
      [weak_audio]() -> std::optional<std::string> {
        auto audio = weak_audio.lock();
        return audio ? audio->recording_binding() : std::nullopt;
      }}));

  // The pipeline receives shared ownership of all three managers, unlike the callbacks, which
  // reach the shell through `app`.
  actions::dictation::DictationDeps deps;
  deps.app = shared_app(app);
  deps.models = services.models;
  deps.transcription = services.transcription;
  deps.audio = services.audio;
  deps.cancel_shortcut = [&app](bool wanted) { shortcut::request_cancel_shortcut(app, wanted); };
  deps.tray = [&app](tray::TrayIconState state) { tray::request_tray_sync(app, state); };
  actions::dictation::install_dictation_pipeline(std::move(deps));
}

void register_cancel_steps(shell::AppHandle& app) {
  // Only fills the steps in; the order in which a cancel runs them is decided by the code that
  // calls them.
  auto steps = std::make_shared<signal_handle::CancelSteps>();
  steps->release_cancel_shortcut = [&app] { shortcut::request_cancel_shortcut(app, false); };
  steps->is_recording = [&app] { return audio_is_recording(app); };
  steps->cancel_recording = [&app] {
    if (auto audio = app.try_state<AudioRecordingManager>()) audio->cancel_recording();
  };
  steps->stop_stream = [&app] {
    if (auto manager = app.try_state<TranscriptionManager>()) manager->stop_stream();
  };
  steps->cancel_engine_request = [&app] {
    if (auto manager = app.try_state<TranscriptionManager>()) manager->supervisor().cancel_in_flight();
  };
  steps->maybe_unload_model = [&app] {
    if (auto manager = app.try_state<TranscriptionManager>()) manager->maybe_unload_immediately("cancellation");
  };
  steps->tray_to_idle = [&app] { tray::request_tray_sync(app, tray::TrayIconState::idle); };
  steps->hide_overlay = [&app] { overlay::hide_recording_overlay(app); };
  app.manage_once(steps);
}

void start_coordinator(shell::AppHandle& app) {
  // The coordinator asks the recorder itself through this callback, the same test the cancel steps
  // use.
  auto coordinator = transcription_coordinator::install_coordinator(shared_app(app), [&app] {
    return audio_is_recording(app);
  });
  app.manage_once<dictation_guard::DictationCoordinator>(std::make_shared<GuardInput>(coordinator));
}

void start_shortcuts(shell::AppHandle& app) { shortcut::initialize_shortcuts(app); }

// Returns at once when no transcription manager is registered, for example after a start-up that
// failed early.
void wait_for_model_load(shell::AppHandle& app) {
  if (auto manager = app.try_state<TranscriptionManager>()) manager->wait_for_loading();
}

}  // namespace orvak::app
