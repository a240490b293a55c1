#pragma once
// Other work that saturates every core, bounded by a time limit even when the code under test
// hangs, in two forms:
// - BusyCores: threads of this process that spin until they are stopped or their time is up,
//   so that a test sees the audio path as a busy desktop would give it;
// - BusyPrograms: other programs keeping every core busy, for the figures of work done on a
//   busy machine: one process per core, each a bare shell loop that ends by itself when its
//   time limit passes. They are started as programs of their own (not forks, whose memory would
//   be copied on each write of the parent), by default each in a session of its own, as a
//   program started elsewhere (a call application) runs. Where the kernel groups a session's
//   processes for scheduling, that grouping decides what the measured work gets, so the loops
//   can also run in the caller's session (they then compete thread against thread) or all in
//   one other session (as a build started in a terminal: one group beside ours).

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace orvak::test {

class BusyCores {
public:
  // `per_core` spinning threads for each core, for at most `limit`.
  explicit BusyCores(unsigned per_core = 1, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto end = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 0; i < cores * per_core; ++i) {
      threads_.emplace_back([this, end] {
        uint64_t x = 88172645463325252ull;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) {  // xorshift: work the optimiser cannot drop
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
          }
          sink_.fetch_add(x & 1, std::memory_order_relaxed);
          if (std::chrono::steady_clock::now() >= end) break;
        }
      });
    }
  }
  ~BusyCores() { stop(); }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  size_t threads() const { return threads_.size(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// Where BusyPrograms' loops run, for the kernel's grouping of sessions.
enum class LoopSessions { EachItsOwn, Callers, OneOther };

class BusyPrograms {
public:
  // Returns once every loop runs: a measurement started after it sees the machine busy from its
  // first moment, not the loops' own start (the exec and bash's start-up take some milliseconds,
  // longer than the shortest work measured beside them). Each loop writes one byte into a pipe
  // and closes its end just before it starts to spin; a loop that failed to start closes it by
  // exiting, so the wait ends either way.
  explicit BusyPrograms(std::chrono::seconds limit, unsigned count = std::thread::hardware_concurrency(),
                        LoopSessions sessions = LoopSessions::EachItsOwn)
      : group_(sessions == LoopSessions::OneOther) {
    const std::string loop =
        "printf x; exec >&-; while [ $SECONDS -lt " + std::to_string(limit.count()) + " ]; do :; done";
    // One session leader whose children are the loops; it closes its end of the pipe once they
    // are started, and the loops are ended with its process group.
    const std::string parent = "for i in $(seq " + std::to_string(count) + "); do (" + loop + ") & done; exec >&-; wait";
    const std::string& script = group_ ? parent : loop;
    const unsigned loops = count;
    if (group_) count = 1;
    char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ready[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (sessions != LoopSessions::Callers) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    for (unsigned i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, argv[0], &files, &attr, argv, environ) == 0) children_.push_back(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(ready[1]);
    // Until every loop has written and closed its end, or exited.
    char bytes[64];
    ssize_t n;
    while ((n = ::read(ready[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
    }
    ::close(ready[0]);
    started_ = group_ ? (children_.empty() ? 0 : loops) : static_cast<unsigned>(children_.size());
  }
  ~BusyPrograms() {
    for (pid_t pid : children_) ::kill(group_ ? -pid : pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyPrograms(const BusyPrograms&) = delete;
  BusyPrograms& operator=(const BusyPrograms&) = delete;
  // The loops started.
  unsigned count() const { return started_; }

private:
  bool group_ = false;
  unsigned started_ = 0;
  std::vector<pid_t> children_;
};

}  // namespace orvak::test
