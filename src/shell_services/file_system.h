#pragma once
// Read-only file access for the pages, limited to the application's resource folder and its
// data folder (and what lies below them). Paths are resolved, symbolic links included, before
// the check, so a link inside a folder cannot lead a page outside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell_services {

struct FileStat {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // milliseconds since the Unix epoch
  bool readonly = false;
};

struct DirEntry {
  std::string name;
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
};

class FileSystemService {
public:
  // Files at most this large are read whole; larger ones are refused.
  static constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;

  explicit FileSystemService(std::vector<std::filesystem::path> roots);

  // The resolved path when `path` lies in one of the folders, else the refusal text.
  Result<std::filesystem::path> allowed(const std::filesystem::path& path) const;

  Result<bool> exists(const std::filesystem::path& path) const;
  Result<FileStat> stat(const std::filesystem::path& path) const;
  Result<std::string> read_file(const std::filesystem::path& path) const;
  Result<std::vector<DirEntry>> read_dir(const std::filesystem::path& path) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

private:
  std::vector<std::filesystem::path> roots_;  // resolved
};

}  // namespace orvak::shell_services
