#pragma once
// Opening a file that comes from outside (a path the user names, a file in the data folder that
// anything could have replaced) so that the open itself never waits: with a FIFO or a device in
// its place a plain open() blocks until a writer appears, which may be never. Only regular files
// are read; anything else is refused with a plain message.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "utils/result.h"

namespace orvak::utils {

struct FileOpenError {
  // The system's error number; 0 when the path names something other than a regular file or a
  // folder (a FIFO, a socket, a device).
  int error_number = 0;
  // The system's text for the error number, or "not a regular file".
  std::string text() const;
};

// An open, readable regular file; closes its descriptor when it goes.
class RegularFile {
public:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens the file read-only without waiting, whatever is at the path; a folder fails with EISDIR,
// any other file that is not regular with error number 0.
Result<RegularFile, FileOpenError> open_regular_file(const std::filesystem::path& path);

// The whole regular file. A file larger than `max_bytes` fails with EFBIG before it is read.
Result<std::string, FileOpenError> read_regular_file(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace orvak::utils
