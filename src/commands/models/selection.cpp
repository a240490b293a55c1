/*
 * Answers which models exist, which is selected and which is loaded, and switches the selection.
 * The queries pass straight through to a manager or the settings, while set_active_model ties them
 * together: it takes the load flag, checks the model, stores the choice, then loads it and
 * restores the stored fields if the load fails.
 */
#include "commands/models/selection.h"

#include <fmt/format.h>

#include "commands/models/log_target.h"
#include "log/log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace orvak::commands::models {

namespace {

using managers::model::ModelManager;
using managers::transcription::TranscriptionManager;

}  // namespace

std::vector<managers::model::ModelInfo> get_available_models(const ModelManager& models) {
  return models.get_available_models();
}

std::optional<managers::model::ModelInfo> get_model_info(const ModelManager& models, const std::string& model_id) {
  return models.get_model_info(model_id);
}

std::string get_current_model(shell::AppHandle& app) { return settings::get_settings(app).selected_model; }

std::optional<std::string> get_transcription_model_status(const TranscriptionManager& transcription) {
  return transcription.current_model_id();
}

bool is_model_loading(const TranscriptionManager& transcription) { return !transcription.current_model_id().has_value(); }

Status<> set_active_model(shell::AppHandle& app, const std::string& model_id) {
  auto models = app.try_state<ModelManager>();
  auto transcription = app.try_state<TranscriptionManager>();
  if (!models) return fail("the model manager is not running");
  if (!transcription) return fail("the transcription manager is not running");

  // One load at a time: the flag is tested and set in one step and held until we return.
  auto loading = transcription->try_begin_loading();
  // Locals are destroyed in reverse order, so each return below gives the flag back before the
  // manager's pointer is dropped.
  if (!loading) return fail("Model load already in progress");

  // Both checks come before the settings are written, so a refused id leaves the stored selection
  // as it was.
  auto info = models->get_model_info(model_id);
  if (!info) return fail(fmt::format("Model not found: {}", model_id));
  if (!info->is_downloaded) return fail(fmt::format("Model not downloaded: {}", model_id));

  std::string previous_model;
  bool previous_onboarding = false;
  // The old values are read inside the update that replaces them, so they are exactly what a
  // failed load has to put back. The returned settings also supply the unload timeout tested next.
  const settings::AppSettings stored = settings::update_settings(app, [&](settings::AppSettings& s) {
    previous_model = s.selected_model;
    previous_onboarding = s.onboarding_completed;
    s.selected_model = model_id;
    s.onboarding_completed = true;
  });

  if (stored.model_unload_timeout == settings::ModelUnloadTimeout::immediately) {
    // The model would be dropped right after its next use anyway: it loads when needed.
    managers::transcription::emit_model_state(app, {"selection_changed", model_id, info->name, std::nullopt});
    log::info(kLogTarget, "Model selection changed to {} (not loading — unload set to Immediately).", model_id);
    return done;
  }

  // The load runs with the new selection already stored, which is why a failure has to undo it.
  auto loaded = transcription->load_model(model_id);
  if (!loaded) {
    // A fresh copy, so that what others changed meanwhile survives; only our two fields go back.
    settings::update_settings(app, [&](settings::AppSettings& s) {
      // For example, switching from "a" to "b" during onboarding stores "b" and true; when the
      // load fails, "a" and false return.
      s.selected_model = previous_model;
      s.onboarding_completed = previous_onboarding;
    });
    return loaded;
  }
  return done;
}

}  // namespace orvak::commands::models
