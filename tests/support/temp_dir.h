#pragma once
// A private temporary folder for one test, removed with everything in it at the end.

#include <filesystem>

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

}  // namespace orvak::test
