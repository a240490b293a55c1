#pragma once
// The front-end commands that act on one model's files, and the rescan, as typed handlers:
// the command table decodes the arguments and calls them inside a task of the async runtime.

#include <string>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::model {
class ModelManager;
}
namespace orvak::managers::transcription {
class TranscriptionManager;
}

namespace orvak::commands::models {

// Command "cancel_download" (argument `modelId`). Asks the model's running download to stop
// and sends "model-download-cancelled", also when no download runs; never fails.
void cancel_download(managers::model::ModelManager& models, const std::string& model_id);

// Command "delete_model" (argument `modelId`). When the model is the selected one it is first
// unloaded (on the blocking pool) and the selection cleared; then its files go and
// "model-deleted" is sent. Fails with "Failed to unload model: {}" (nothing deleted), "Model
// not found: {}" or the system's text of the removal that failed.
Status<> delete_model(shell::AppHandle& app, managers::model::ModelManager& models,
                      managers::transcription::TranscriptionManager& transcription, const std::string& model_id);

// Command "rescan_local_models" (no arguments). Runs the rescan on the blocking pool and waits;
// fails only with "rescan task panicked: {}" when the job threw.
Status<> rescan_local_models(shell::AppHandle& app, managers::model::ModelManager& models);

}  // namespace orvak::commands::models
