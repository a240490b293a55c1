#pragma once
// The resumable download of one file from a URL into a partial file chosen by the caller: it
// continues from what an earlier attempt left, refuses answers whose sizes or ranges do not
// add up, reports throttled progress, stops at once when cancelled and ends with the SHA-256
// check. It never renames the partial file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "managers/model/download/download_state.h"
#include "managers/model/model_manager.h"
#include "utils/result.h"

namespace orvak::managers::model::download {

struct DownloadEvent {
  enum class Kind { Progress, VerificationStarted, VerificationCompleted };
  Kind kind;
  DownloadProgress progress;  // Progress only
};
using DownloadEventCallback = std::function<void(const DownloadEvent&)>;

// The start offset of a "Content-Range" value ("bytes 1000-1999/2000" gives 1000); none for
// anything else ("bytes */2000", "bytes=1000-").
std::optional<std::uint64_t> parse_content_range_start(std::string_view value);

// false: the partial file is complete and verified; true: cancelled; else the message.
Result<bool> resumable_http_download(ModelManager& manager, const std::string& model_id, const std::string& url,
                                     const std::filesystem::path& partial_path,
                                     std::optional<std::uint64_t> expected_size, const CancelToken& token,
                                     const std::optional<std::string>& expected_sha256, const DownloadContext& ctx);

// The two verification events around the SHA-256 check, which runs on the blocking pool.
Status<> verify_downloaded_file(const std::filesystem::path& path, const std::optional<std::string>& expected_sha256,
                                const std::string& model_id, const DownloadEventCallback& on_event,
                                const DownloadContext& ctx);

}  // namespace orvak::managers::model::download
