#pragma once
// Other programs keeping every core busy, for the figures of work done on a busy machine: one
// process per core, each a bare shell loop. Each ends by itself when its time limit passes (so
// that none outlives a benchmark that dies), and all are stopped and reaped when this object
// goes. A busy run's figures are set against a quiet run's of the same work.
// They are started as programs of their own (not forks of the benchmark, whose memory would
// then be copied on each of its writes, at its own cost) and each in a session of its own, as
// a program started elsewhere (a build in a terminal, a call application) runs: where the
// kernel groups a session's processes for scheduling, loops inside the benchmark's session
// would take the measured work's share rather than compete with it as other programs do.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvak::bench {

class BusyCores {
public:
  explicit BusyCores(std::chrono::seconds limit, unsigned count = std::thread::hardware_concurrency()) {
    const std::string loop = "while [ $SECONDS -lt " + std::to_string(limit.count()) + " ]; do :; done";
    char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(loop.c_str()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    for (unsigned i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, argv[0], nullptr, &attr, argv, environ) == 0) children_.push_back(pid);
    }
    posix_spawnattr_destroy(&attr);
  }
  ~BusyCores() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  unsigned count() const { return static_cast<unsigned>(children_.size()); }

private:
  std::vector<pid_t> children_;
};

}  // namespace orvak::bench
