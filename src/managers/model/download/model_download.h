#pragma once
// Installing one model of the registry: a URL source by the resumable single-file download
// (then a rename, or the unpacking of an archived model), a Hugging Face source by the hub
// route, a local source not at all. The one entry of this module.

#include <string>

#include "managers/model/download/download_state.h"
#include "managers/model/model_manager.h"
#include "shell/app_handle.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

// Success when the model is installed, was already present, its download was cancelled, or
// a download of it is already running; otherwise the message.
Status<> download_model(ModelManager& manager, const std::string& model_id, const DownloadContext& ctx);

// The runtime registered in the application, and the timings registered there (the defaults
// when none are).
DownloadContext download_context_for(shell::AppHandle& app);

}  // namespace orvak::managers::model::download
