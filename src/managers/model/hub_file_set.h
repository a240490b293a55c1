#pragma once
// The built-in rows whose model is a set of files of public hub repositories: each file of a
// repository (at the set's revision) gets a name in the row's folder of the models folder
// (or, for a one-file row, becomes the row's file). Such a row's record carries the main
// repository as its Hugging Face source, so that it is shown as downloadable; its files are
// never looked for in the shared cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/model/model_info.h"

namespace orvak::managers::model {

struct HubSetFile {
  std::string repo_id;  // owner/name
  std::string path;     // the file in the repository
  std::string name;     // its name in the row's folder (a one-file row: the row's filename)
  // The size the public listing gives, when known; the hub's answer replaces it.
  std::optional<std::uint64_t> size;
};

struct HubFileSet {
  std::string revision;
  std::vector<HubSetFile> files;
};

// The set of a built-in row, or null for every other model.
const HubFileSet* hub_file_set(std::string_view model_id);

// Whether the record is such a row (its id has a set and its source is the hub).
inline bool is_hub_set_model(const ModelInfo& m) {
  return as_hugging_face(m.source) != nullptr && hub_file_set(m.id) != nullptr;
}

// "<filename>.staging": where a set is fetched before it becomes the row's folder or file.
inline std::string hub_staging_name(std::string_view filename) { return std::string(filename) + ".staging"; }

}  // namespace orvak::managers::model
