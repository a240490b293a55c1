/*
 * Maps a shortcut's binding id to a shared action object and carries out its start and stop. The
 * dictation actions hold only a post-processing flag and pass the call on to the DictationPipeline
 * found in the app's state; cancel goes to signal_handle, and the test action just logs.
 */
#include "actions/actions.h"

#include <map>

#include "log/log.h"
#include "shell/app_handle.h"
#include "signal_handle/cancel.h"

namespace orvak::actions {

namespace {

using ActionMap = std::map<std::string, std::shared_ptr<ShortcutAction>, std::less<>>;

// Built on the first call and kept, so every lookup of an id yields the same object; state put
// into an action would be shared by all its callers.
const ActionMap& action_map() {
  static const ActionMap map = {
      {"transcribe", std::make_shared<TranscribeAction>(false)},
      {"transcribe_with_post_process", std::make_shared<TranscribeAction>(true)},
      {"cancel", std::make_shared<CancelAction>()},
      {"test", std::make_shared<TestAction>()},
  };
  return map;
}

}  // namespace

std::shared_ptr<ShortcutAction> find_action(std::string_view binding_id) {
  const auto& map = action_map();
  // std::less<> compares the string_view with the keys directly, without building a std::string.
  auto it = map.find(binding_id);
  return it == map.end() ? nullptr : it->second;
}

void TranscribeAction::start(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) {
  auto pipeline = app.try_state<DictationPipeline>();
  // Calling an empty std::function throws std::bad_function_call, so an unset start is handled
  // like an unregistered pipeline: a warning and no dictation.
  if (!pipeline || !pipeline->start) {
    log::warn(kLogTarget, "Cannot start a dictation for '{}': the recording pipeline is not running", binding_id);
    return;
  }
  pipeline->start(app, binding_id, shortcut, post_process_);
}

void TranscribeAction::stop(shell::AppHandle& app, const std::string& binding_id, const std::string& shortcut) {
  auto pipeline = app.try_state<DictationPipeline>();
  if (!pipeline || !pipeline->stop) {
    log::warn(kLogTarget, "Cannot stop the dictation for '{}': the recording pipeline is not running", binding_id);
    return;
  }
  pipeline->stop(app, binding_id, shortcut, post_process_);
}

void CancelAction::start(shell::AppHandle& app, const std::string&, const std::string&) {
  signal_handle::cancel_current_operation(app);
}

void TestAction::start(shell::AppHandle&, const std::string& binding_id, const std::string& shortcut) {
  log::info(kLogTarget, "Shortcut ID '{}': Started - {} (App: {})", binding_id, shortcut, kPackageName);
}

void TestAction::stop(shell::AppHandle&, const std::string& binding_id, const std::string& shortcut) {
  log::info(kLogTarget, "Shortcut ID '{}': Stopped - {} (App: {})", binding_id, shortcut, kPackageName);
}

}  // namespace orvak::actions
