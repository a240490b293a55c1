/*
 * Cancels downloads, deletes models and rescans the local ones by way of the model manager. Work
 * that may block goes through run_blocking, whose error is put into the command's own wording.
 */
#include "commands/models/manage_models.h"

#include <fmt/format.h>

#include "async_runtime/run_blocking.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"

namespace orvak::commands::models {

void cancel_download(managers::model::ModelManager& models, const std::string& model_id) { models.cancel_download(model_id); }

Status<> delete_model(shell::AppHandle& app, managers::model::ModelManager& models,
                      managers::transcription::TranscriptionManager& transcription, const std::string& model_id) {
  // The order matters: a failed unload returns before the selection or the files are touched. A
  // model that is not selected goes straight to the deletion.
  if (settings::get_settings(app).selected_model == model_id) {
    // The pointer from try_state lives until this whole statement ends, which keeps the runtime
    // alive during the wait.
    auto unloaded = async_runtime::run_blocking(app.try_state<async_runtime::AsyncRuntime>().get(), [&transcription] { transcription.unload_model(); });
    if (!unloaded) return fail(fmt::format("Failed to unload model: {}", unloaded.error()));
    settings::update_settings(app, [](settings::AppSettings& s) { s.selected_model.clear(); });
  }
  return models.delete_model(model_id);
}

Status<> rescan_local_models(shell::AppHandle& app, managers::model::ModelManager& models) {
  auto scanned = async_runtime::run_blocking(app.try_state<async_runtime::AsyncRuntime>().get(), [&models] { models.rescan_local_models(); });
  if (!scanned) return fail(fmt::format("rescan task panicked: {}", scanned.error()));
  return done;
}

}  // namespace orvak::commands::models
