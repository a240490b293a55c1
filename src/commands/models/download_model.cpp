/*
 * Runs a model download with a context built from the app handle and, when it fails, gives the
 * same error text to the log, the front end's event and the caller.
 */
#include "commands/models/download_model.h"

#include "commands/models/log_target.h"
#include "log/log.h"
#include "managers/model/download/model_download.h"

namespace orvak::commands::models {

namespace download = managers::model::download;

Status<> download_model(shell::AppHandle& app, managers::model::ModelManager& models, const std::string& model_id) {
  auto installed = download::download_model(models, model_id, download::download_context_for(app));
  if (installed) return done;
  // Refers into `installed`, which must outlive each use below.
  const std::string& text = installed.error();
  log::error(kLogTarget, "Model download failed for {}: {}", model_id, text);
  download::emit_model_error(app, "model-download-failed", model_id, text);
  return fail(text);
}

}  // namespace orvak::commands::models
