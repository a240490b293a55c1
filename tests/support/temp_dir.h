#pragma once
// A private temporary folder for one test, removed with everything in it at the end, and the
// few file helpers tests use inside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvak::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` to `path` (replacing it), creating its parent folders first; returns `path`.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);
// A file whose content does not matter ("x"), with its parent folders.
inline void touch(const std::filesystem::path& path) { write_file(path, "x"); }

}  // namespace orvak::test
