#pragma once
// What the two importers share: trimming, a JSON object's member by name, and a whole file
// read as UTF-8 text.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "utils/result.h"
#include "utils/strict_json.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker::importer::detail {

inline std::string trim(std::string_view s) { return std::string(utils::trim_unicode_whitespace(s)); }

// The first member named `key` of an object; none for another value.
inline const utils::strict_json::Node* member(const utils::strict_json::Node& object, std::string_view key) {
  if (object.kind != utils::strict_json::Kind::Object) return nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i)
    if (object.keys[i] == key) return &object.items[i];
  return nullptr;
}

// The file's text, or the reader's message (text that is not UTF-8 included).
inline Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno ? errno : ENOENT));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("the file could not be read");
  std::string text = std::move(out).str();
  if (!utils::utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace orvak::notetaker::importer::detail
