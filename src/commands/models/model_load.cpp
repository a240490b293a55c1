/*
 * Reports and releases the loaded model, lists the accelerators and stores the unload timeout.
 * Apart from the timeout, which only touches the settings, each command first gets the manager
 * through transcription_of and passes its error on.
 */
#include "commands/models/model_load.h"

#include <nlohmann/json.hpp>

#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::commands::models {

namespace {

using managers::transcription::TranscriptionManager;

// Turns an unregistered manager into an error, so callers may dereference the inner pointer once
// the Result holds a value. The shared pointer keeps the manager alive for the length of the
// command.
Result<std::shared_ptr<TranscriptionManager>> transcription_of(shell::AppHandle& app) {
  auto m = app.try_state<TranscriptionManager>();
  if (!m) return fail("the transcription manager is not running");
  return m;
}

}  // namespace

void set_model_unload_timeout(shell::AppHandle& app, settings::ModelUnloadTimeout timeout) {
  settings::update_settings(app, [&](settings::AppSettings& s) { s.model_unload_timeout = timeout; });
}

Result<std::string> get_model_load_status(shell::AppHandle& app) {
  auto m = transcription_of(app);
  if (!m) return fail(m.error());
  const bool loaded = (*m)->is_model_loaded();
  auto id = (*m)->current_model_id();
  nlohmann::ordered_json j;
  j["is_loaded"] = loaded;
  // Without an id the field is JSON null, not an empty string. Both branches are wrapped because
  // the conditional needs one common type.
  j["current_model"] = id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

Status<> unload_model_manually(shell::AppHandle& app) {
  auto m = transcription_of(app);
  if (!m) return fail(m.error());
  (*m)->release_engine();  // the worker's acknowledgement is dropped
  return done;
}

Result<std::string> get_available_accelerators(shell::AppHandle& app) {
  auto m = transcription_of(app);
  if (!m) return fail(m.error());
  return (*m)->list_devices_for_accelerators();
}

}  // namespace orvak::commands::models
