#pragma once
// Checks for path texts that come from outside (a cache on disk, a catalog): they may name a
// file below a folder we chose, never something outside it.

#include <string_view>

namespace orvak::utils {

// One path component: not empty, not "." or "..", no "/" and no NUL.
inline bool is_safe_path_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// A relative path of safe components joined by single "/" (so "bundle/x.gguf" is fine, while
// "", "/x", "a//b", "a/", "../x" and "a/./b" are not).
inline bool is_safe_relative_path(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = s.find('/', start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_path_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace orvak::utils
