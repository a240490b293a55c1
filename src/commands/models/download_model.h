#pragma once
// The model download command of the front end, as a typed handler: the command table decodes
// the arguments and calls it inside a task of the async runtime.

#include <string>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::managers::model {
class ModelManager;
}

namespace orvak::commands::models {

// Command "download_model" (argument `modelId`). Installs the model; success (null to the
// front end) also when it was already present, its download was cancelled or a download of
// it already runs. A failure is logged, sent as "model-download-failed" {model_id, error}
// and returned as the command's error text.
Status<> download_model(shell::AppHandle& app, managers::model::ModelManager& models, const std::string& model_id);

}  // namespace orvak::commands::models
