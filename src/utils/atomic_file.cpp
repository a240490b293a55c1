/*
 * Replaces a file so that a reader finds the old content or the new, not a mixture. The data goes
 * to a temporary file in the target's folder, is flushed to disk and is then renamed over the
 * target. Missing folders are made first if the options ask for it, and the folder is flushed last
 * so that the rename itself reaches the disk. A failure carries the step, the path and the errno
 * value.
 */
#include "utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace orvak::utils {
namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long> g_temp_counter{0};

Failure<AtomicWriteError> failed(AtomicWriteStep step, const fs::path& path, int error_number) {
  return fail(AtomicWriteError{step, path, error_number});
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // One call may take only part of the data, so the rest goes out in further rounds; a signal
    // that interrupts it is no failure.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates the missing folders of `dir` from the top down, each with `mode`; with a `base`
// that `dir` lies in, only the folders below it, and none when the base is gone.
Status<AtomicWriteError> create_folders(const fs::path& dir, const fs::path& base, unsigned mode) {
  fs::path built;
  fs::path rest = dir;
  if (!base.empty()) {
    fs::path below = dir.lexically_relative(base);
    // For /data/a/b with base /data, `below` is a/b and only those two folders are made. A `dir`
    // outside the base gives a path starting with "..", and the whole of `dir` is then walked as
    // if no base were set.
    if (!below.empty() && *below.begin() != "..") {
      struct stat st {};
      if (::stat(base.c_str(), &st) != 0) return failed(AtomicWriteStep::create_folder, base, errno);
      if (!S_ISDIR(st.st_mode)) return failed(AtomicWriteStep::create_folder, base, ENOTDIR);
      built = base;
      rest = below == "." ? fs::path() : below;
    }
  }
  for (const auto& part : rest) {
    built /= part;
    if (::mkdir(built.c_str(), mode) == 0) {
      ::chmod(built.c_str(), mode);  // the umask may have taken bits away
      continue;
    }
    // The folder was there before or another process has just made it; either way its mode is left
    // alone.
    if (errno == EEXIST) {
      struct stat st {};
      if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return failed(AtomicWriteStep::create_folder, built, ENOTDIR);
    }
    return failed(AtomicWriteStep::create_folder, built, errno);
  }
  return done;
}

}  // namespace

std::string AtomicWriteError::text() const {
  const char* what = "cannot write";
  switch (step) {
    case AtomicWriteStep::create_folder: what = "cannot create folder"; break;
    case AtomicWriteStep::write_temp: what = "cannot write"; break;
    case AtomicWriteStep::rename: what = "cannot replace"; break;
    case AtomicWriteStep::sync_folder: what = "cannot flush folder"; break;
  }
  return std::string(what) + " " + path.string() + ": " + std::strerror(error_number);
}

Status<AtomicWriteError> write_file_atomically(const fs::path& path, std::string_view data,
                                               const AtomicWriteOptions& options) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (options.create_folders) {
    auto created = create_folders(dir, options.create_below, options.folder_mode);
    if (!created) return created;
  }
  if (options.set_existing_folder_mode && ::chmod(dir.c_str(), options.folder_mode) != 0)
    return failed(AtomicWriteStep::create_folder, dir, errno);

  // The process id keeps programs apart and the counter keeps writes within this one apart.
  const std::string temp_name =
      !options.temp_name.empty()
          ? options.temp_name
          : path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++g_temp_counter);
  const fs::path tmp = dir / temp_name;
  // O_NOFOLLOW: a fixed temporary name must not lead the write elsewhere through a link.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.file_mode & 07777);
  if (fd < 0) return failed(AtomicWriteStep::write_temp, tmp, errno);
  int error_number = 0;
  // The umask cuts the mode given to `open`, and a leftover temporary file keeps its old one, so
  // the mode is set before any data goes in. The chain stops at the first failure, whose errno is
  // kept.
  if (::fchmod(fd, options.file_mode & 07777) != 0 || !write_all(fd, data) || ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(tmp.c_str());
    return failed(AtomicWriteStep::write_temp, tmp, error_number);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because `unlink` may overwrite errno.
    error_number = errno;
    ::unlink(tmp.c_str());
    return failed(AtomicWriteStep::rename, path, error_number);
  }
  // The target already holds the new data here, so a failure from now on means only that the
  // rename may not survive a crash.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return failed(AtomicWriteStep::sync_folder, dir, errno);
  error_number = ::fsync(dfd) != 0 ? errno : 0;
  ::close(dfd);
  if (error_number != 0) return failed(AtomicWriteStep::sync_folder, dir, error_number);
  return done;
}

}  // namespace orvak::utils
