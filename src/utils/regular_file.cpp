/*
 * Opens a path without blocking, checks the type through the descriptor, and passes it on in an
 * object that closes it. The reader builds on that opener: it sizes its buffer from the size at
 * opening, then reads until the end of the file. Errors travel as errno values.
 */
#include "utils/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvak::utils {

std::string FileOpenError::text() const {
  if (error_number == 0) return "not a regular file";
  return std::strerror(error_number);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Self-assignment would otherwise close the descriptor that is being kept.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<RegularFile, FileOpenError> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK makes open() return at once for a FIFO without a writer; for a regular file it
  // changes nothing, and it is cleared below all the same.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(FileOpenError{errno});
  // Owns the descriptor from here on, so the early returns below close it.
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FileOpenError{errno});
  if (S_ISDIR(st.st_mode)) return fail(FileOpenError{EISDIR});
  if (!S_ISREG(st.st_mode)) return fail(FileOpenError{0});
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(file.release(), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::string, FileOpenError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  if (file->size() > max_bytes) return fail(FileOpenError{EFBIG});
  std::string text;
  text.resize(static_cast<std::size_t>(file->size()));
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      // The file may have grown since it was opened; read on in steps until its end.
      if (text.size() >= max_bytes) {
        // At the limit, one more byte tells a file that ends exactly there from a longer one: with
        // max_bytes 10, a 10-byte file reads 0 here and succeeds, while an eleventh byte gives
        // EFBIG.
        char probe;
        const ssize_t n = ::read(file->fd(), &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(FileOpenError{errno});
        if (n == 0) break;
        return fail(FileOpenError{EFBIG});
      }
      const std::uint64_t grown = std::min<std::uint64_t>(max_bytes, text.size() + 65536);
      text.resize(static_cast<std::size_t>(grown));
    }
    const ssize_t n = ::read(file->fd(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(FileOpenError{errno});
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Drops the unused tail: with no limit, a 100-byte file grows the buffer to 65636 before the
  // read that returns 0, and is cut back to 100.
  text.resize(used);
  return text;
}

}  // namespace orvak::utils
