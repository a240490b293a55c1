#pragma once
// Other programs keeping every core busy, for the figures of work done on a busy machine: one
// child process per core, each a bare loop. Each child ends by itself when its time limit
// passes (so that none outlives a benchmark that dies), and all are stopped and reaped when
// this object goes. A busy run's figures are set against a quiet run's of the same work.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orvak::bench {

class BusyCores {
public:
  explicit BusyCores(std::chrono::seconds limit, unsigned count = std::thread::hardware_concurrency()) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const auto end = std::chrono::steady_clock::now() + limit;
        volatile unsigned long spins = 0;
        while (std::chrono::steady_clock::now() < end)
          for (int k = 0; k < 100000; ++k) spins = spins + 1;
        ::_exit(0);
      }
      if (pid > 0) children_.push_back(pid);
    }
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
