#pragma once
// Installing a directory-based model from its downloaded gzip-compressed tar archive. The
// archive is unpacked into "<filename>.extracting" first, so a half-unpacked model is never
// found under the model's name.

#include <filesystem>

#include "managers/model/model_manager.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

// Unpacks a gzip-compressed tar archive under `dest` (which must exist). Entries that would
// land outside it (absolute paths, "..", writing through a link) and entries that are not
// files, folders or links are refused; no owner, ACL or extended attribute is restored. The
// error is the unpacker's text.
Status<> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

// "<filename>.partial" becomes the folder "<filename>" in the models folder, with the events
// of the unpacking; the model's id is in the manager's unpacking set throughout.
Status<> extract_model_archive(ModelManager& manager, const ModelInfo& model);

}  // namespace orvak::managers::model::download
