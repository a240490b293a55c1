/*
 * Tightens the process umask once and keeps the earlier value in an atomic, which the other umask
 * functions consult. Child programs get the earlier mask back through a small shell wrapper.
 * Separately, a tree walk strips group and other bits from entries that already exist on disk.
 */
#include "utils/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace orvak::utils {
namespace fs = std::filesystem;

namespace {

std::once_flag g_once;
// Minus one means that keep_new_files_private has not run; a real umask never has that value.
std::atomic<mode_t> g_inherited{static_cast<mode_t>(-1)};

// The umask as the kernel reports it; setting and putting back would race other threads.
mode_t current_umask() {
  if (const mode_t kept = g_inherited.load(); kept != static_cast<mode_t>(-1)) return kept | 077;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  // This value stands when the status file cannot be opened or has no Umask line.
  unsigned mask = 022;
  if (status) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

// Whether the entry was changed.
bool make_private(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;  // links, FIFOs, devices, sockets
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
  // Opened without following a link, so that the mode lands on what was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  bool changed = false;
  // The path may name another entry by now, so the mode changes only if device and inode still
  // match. The mask keeps the owner's and the special bits: 0644 becomes 0600.
  if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev)
    changed = ::fchmod(fd, opened.st_mode & 07700) == 0;
  ::close(fd);
  return changed;
}

}  // namespace

void keep_new_files_private() {
  std::call_once(g_once, [] {
    // Early in the process, before any thread of ours creates files.
    const mode_t old = ::umask(077);
    ::umask(old | 077);
    g_inherited.store(old);
  });
}

mode_t inherited_umask() {
  const mode_t kept = g_inherited.load();
  return kept == static_cast<mode_t>(-1) ? current_umask() : kept;
}

std::vector<std::string> with_inherited_umask(std::vector<std::string> argv) {
  const mode_t kept = g_inherited.load();
  if (kept == static_cast<mode_t>(-1) || argv.empty()) return argv;
  char mask[8];
  std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(kept & 0777));
  // The shell takes "sh" as $0 and the mask as $1. After the shift, "$@" is the original argv with
  // its word boundaries intact, and exec puts the program in the shell's place, under the same
  // process id.
  std::vector<std::string> out{"/bin/sh", "-c", "umask \"$1\" && shift && exec \"$@\"", "sh", mask};
  for (auto& a : argv) out.push_back(std::move(a));
  return out;
}

unsigned following_umask(unsigned mode) { return mode & ~static_cast<unsigned>(current_umask()) & 07777; }

std::size_t make_tree_private(const fs::path& root) {
  std::size_t changed = make_private(root) ? 1 : 0;
  std::error_code ec;
  struct stat st {};
  // A root that is itself a link must stop here, because the iterator would walk into the folder
  // it points at.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return changed;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (make_private(it->path())) ++changed;
  }
  return changed;
}

}  // namespace orvak::utils
