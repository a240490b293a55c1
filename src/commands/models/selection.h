#pragma once
// The front-end commands that list the models and tell or change which one dictation uses, as
// typed handlers (the command table decodes the arguments and writes the answers).
// set_active_model is also called directly by the tray's model menu.

#include <optional>
#include <string>
#include <vector>

#include "managers/model/model_info.h"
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

// Command "get_available_models": every model, in the order of the model list.
std::vector<managers::model::ModelInfo> get_available_models(const managers::model::ModelManager& models);
// Command "get_model_info" (argument `modelId`): that model, or none (null) for an unknown id.
std::optional<managers::model::ModelInfo> get_model_info(const managers::model::ModelManager& models,
                                                         const std::string& model_id);
// Command "get_current_model": the stored `selected_model`, the empty text when none is chosen.
std::string get_current_model(shell::AppHandle& app);
// Command "get_transcription_model_status": the id of the loaded model, or none (null).
std::optional<std::string> get_transcription_model_status(const managers::transcription::TranscriptionManager& transcription);
// Command "is_model_loading": true whenever no model is loaded (a load in progress or not).
bool is_model_loading(const managers::transcription::TranscriptionManager& transcription);

// Command "set_active_model" (argument `modelId`), and the tray's model menu. Takes the
// model-load flag (fails with "Model load already in progress" when a load holds it), stores
// the model as `selected_model` with `onboarding_completed` set, and loads it, unless models
// are unloaded immediately after use (then only "model-state-changed" "selection_changed" is
// sent). A failed load puts both settings fields back and fails with the load's own text.
// Other failures: "Model not found: {}", "Model not downloaded: {}".
Status<> set_active_model(shell::AppHandle& app, const std::string& model_id);

}  // namespace orvak::commands::models
