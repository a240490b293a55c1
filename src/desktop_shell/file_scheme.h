#pragma once
// The "orvak-file" scheme: how a page loads a file of the application's data folder (a
// recording to play). Only files whose real location, links resolved, lies inside that folder
// are served; anything else is refused, whatever the page asks for.

#include <filesystem>
#include <string_view>

#include "utils/result.h"

namespace orvak::desktop_shell {

inline constexpr const char* kFileScheme = "orvak-file";

// The file a request path names ("/home/u/.local/share/co.kalvorend.orvak/recordings/a.wav",
// percent-escapes already decoded), resolved; an error when it is not an existing regular
// file inside `data_dir`.
Result<std::filesystem::path> resolve_data_file(const std::filesystem::path& data_dir, std::string_view request_path);

// The content type a served file goes out with.
std::string_view file_content_type(const std::filesystem::path& file);

}  // namespace orvak::desktop_shell
