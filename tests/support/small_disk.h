#pragma once
// A full disk for a test: runs a body in a child process with a small tmpfs mounted at a
// folder, in a mount namespace of the child's own (so nothing stays mounted when it ends).
//
// The child is forked, and a forked child has only the thread that forked: a lock that any other
// thread of the test process held at that moment (a settings store's saver, a logger, a pool)
// stays locked in the child for good, and a body that needs it waits forever, now and then, under
// load. So it forks only a process of one thread; a case that has other threads by then (those
// of earlier cases, or of its fixture) runs in ORVAK_IN_FRESH_PROCESS (tests/support/fresh_process.h).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace orvak::test {

// The exit code of a child that could not mount the tmpfs (no such namespace allowed here).
inline constexpr int kNoSmallDisk = 77;

// What on_small_disk returns, without forking, when the process has more than one thread.
inline constexpr int kThreadedProcess = -2;

// The threads of this process ("Threads:" in /proc/self/status); 0 when that cannot be read.
inline int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

// Runs `body` in a child with a `size` tmpfs ("64k") at `folder`; the child's exit code (the
// body's result), kNoSmallDisk where no private mount namespace is allowed, -1 when it crashed,
// kThreadedProcess (and a line on stderr that says why) when this process has other threads.
inline int on_small_disk(const std::filesystem::path& folder, const char* size, const std::function<int()>& body) {
  if (const int threads = threads_of_this_process(); threads > 1) {
    std::fprintf(stderr, "on_small_disk: this process has %d threads; run the case in ORVAK_IN_FRESH_PROCESS\n", threads);
    return kThreadedProcess;
  }
  std::filesystem::create_directories(folder);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const std::string options = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      ::_exit(kNoSmallDisk);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Fills the disk that holds `file`'s folder by writing `file` until no byte more fits.
inline bool fill_disk(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'x');
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) break;
  }
  for (;;) {  // the last bytes of a partly filled page
    ssize_t n = ::write(fd, block.data(), 1);
    if (n <= 0) break;
  }
  ::close(fd);
  return true;
}

}  // namespace orvak::test
