/*
 * Makes and removes a test's private folder, and reads and writes whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvak::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvak-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern names the real folder only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the return.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace orvak::test
