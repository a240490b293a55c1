#pragma once
// What the two importers share: trimming, a JSON object's member by name, and a whole file
// read as UTF-8 text.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "utils/regular_file.h"
#include "utils/result.h"
#include "utils/strict_json.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker::importer::detail {

inline std::string trim(std::string_view s) { return std::string(utils::trim_unicode_whitespace(s)); }

// The member named `key` of an object, the last one when the key is given twice (as other JSON
// readers take it, so that a file reads the same here as where it was written); none for
// another value.
inline const utils::strict_json::Node* member(const utils::strict_json::Node& object, std::string_view key) {
  if (object.kind != utils::strict_json::Kind::Object) return nullptr;
  for (std::size_t i = object.keys.size(); i-- > 0;)
    if (object.keys[i] == key) return &object.items[i];
  return nullptr;
}

// The file's text, or the reader's message (text that is not UTF-8 included).
// A FIFO or a device in place of the file is refused rather than waited on; a file larger than
// `max_bytes` fails with `too_large` before it is read.
inline Result<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                                          std::string_view too_large = {}) {
  auto read = utils::read_regular_file(path, max_bytes);
  if (!read) {
    if (read.error().error_number == EFBIG && !too_large.empty()) return fail(std::string(too_large));
    return fail(read.error().text());
  }
  std::string text = std::move(read.value());
  if (!utils::utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace orvak::notetaker::importer::detail
