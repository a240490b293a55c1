/*
 * Turns a requested path into a real file inside the data folder, or an error, and picks a content
 * type from the file's extension. The path is checked as text first, then resolved on disk, and
 * only the resolved form is compared with the folder.
 */
#include "desktop_shell/file_scheme.h"

#include <algorithm>
#include <string>

#include "utils/text.h"

namespace orvak::desktop_shell {
namespace fs = std::filesystem;

namespace {

// True when `inner` is `outer` itself or below it, component by component.
bool lies_within(const fs::path& outer, const fs::path& inner) {
  // Compares whole components: for "/data/app" and "/data/app2/x" the mismatch is at "app", so the
  // result is false, where a plain string prefix would match.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

Result<fs::path> resolve_data_file(const fs::path& data_dir, std::string_view request_path) {
  const fs::path asked{std::string(request_path)};
  // System calls end a path at a NUL, so the name checked and the name opened could differ.
  if (request_path.find('\0') != std::string_view::npos || !asked.is_absolute())
    return fail("not a file path: " + std::string(request_path));
  for (const auto& part : asked)
    if (part == "..") return fail("a file path may not step up with \"..\"");
  std::error_code ec;
  // The folder is resolved too; if it were reached through a link, no resolved file would seem to
  // lie within it.
  const fs::path root = fs::canonical(data_dir, ec);
  if (ec) return fail("the data folder cannot be resolved: " + ec.message());
  const fs::path real = fs::canonical(asked, ec);
  if (ec) return fail("no such file: " + asked.string());
  if (!lies_within(root, real)) return fail("the file lies outside the data folder: " + asked.string());
  if (!fs::is_regular_file(real, ec)) return fail("not a file: " + asked.string());
  // Callers get the resolved path, the one that was checked, not the one asked for.
  return real;
}

std::string_view file_content_type(const fs::path& file) {
  // Lowercased, so "A.WAV" is served as audio/wav too.
  const std::string ext = utils::ascii_lower(file.extension().string());
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".oga") return "audio/ogg";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".json") return "application/json";
  if (ext == ".txt" || ext == ".md") return "text/plain";
  return "application/octet-stream";
}

}  // namespace orvak::desktop_shell
