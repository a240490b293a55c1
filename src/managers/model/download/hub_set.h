#pragma once
// A model that is a set of hub files (managers/model/hub_file_set.h), fetched by our hub client
// into a staging folder beside the models folder's entry and installed by one rename once every
// file is complete and verified. The staging folder holds the finished files in "files/" under
// their names in the model's folder, and in "state/" each file's entity tag and, while it is
// unfinished, its partial data and range map; so a later download (after a crash or a restart)
// takes every finished file as it is and resumes a partial one by range.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "managers/model/download/hub_client.h"
#include "managers/model/hub_file_set.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

// Asks the hub for every file first (a file it does not have fails the set before any byte is
// fetched; a file whose entity tag proves nothing is refused), tells `on_total` the set's size,
// reserves the space of every unfinished file, then reports the whole set as one progress
// (start with the sum, the bytes already staged, every piece, finish) while it fetches and
// verifies file after file. Returns the staging folder.
Result<std::filesystem::path, HubError> hub_download_set(const HubClientConfig& config, const HubFileSet& set,
                                                         const std::filesystem::path& staging,
                                                         const std::function<void(std::uint64_t total)>& on_total,
                                                         HfProgressReporter reporter, CancelToken token);

// Moves the staged files into place: the staging folder's "files/" becomes `target` (a folder
// model) or its one file does (a one-file model); then the staging folder goes.
Status<> install_staged_set(const std::filesystem::path& staging, const std::filesystem::path& target, bool is_directory);

}  // namespace orvak::managers::model::download
