#pragma once
// Installing a model that is one file of a Hugging Face repository: up to four attempts
// against the hub (the first over four streams, the others over one), a back-off of 2, 4 and
// 8 s between them, each announced with "model-download-retrying", a watchdog that ends an
// attempt after a minute without progress, data that fails its digest fetched once more at
// most, and cancellation at every wait.

#include <array>
#include <cstddef>
#include <string>

#include "managers/model/download/download_state.h"
#include "managers/model/download/hub_progress.h"
#include "managers/model/hub_file_set.h"
#include "managers/model/model_manager.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

inline constexpr unsigned HF_MAX_ATTEMPTS = 4;
inline constexpr std::array<std::size_t, HF_MAX_ATTEMPTS> HF_STREAMS_PER_ATTEMPT = {4, 1, 1, 1};

// Success after an installed download, when the file was already present, when the download
// was cancelled, and when a download of the model was already running.
Status<> hf_download_with_retries(ModelManager& manager, const ModelInfo& model, const std::string& repo_id,
                                  const std::string& revision, const DownloadContext& ctx);

// The same attempts for a model that is a set of hub files: fetched into its staging folder
// beside the models folder's entry, installed by one rename when every file is complete and
// verified. A cancel or a checksum mismatch removes the staging folder; any other failure
// keeps it, and the next download goes on from what it holds.
Status<> hub_set_download_with_retries(ModelManager& manager, const ModelInfo& model, const HubFileSet& set,
                                       const DownloadContext& ctx);

// Ends `attempt_token` when the attempt's last progress lies more than the stall timeout
// back; returns when it did so or when the token was cancelled otherwise.
void stall_watchdog(std::shared_ptr<HfProgressState> state, CancelToken attempt_token,
                    const DownloadTimings& timings, const Clock& now);

}  // namespace orvak::managers::model::download
