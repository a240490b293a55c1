#pragma once
// The peak resident memory of work run in a forked child: a child starts with its parent's
// resident pages, so an idle child is measured the same way and taken off.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orvak::bench {

struct ChildPeak {
  long kb = 0;      // the work's peak over the idle child's, in KiB (0 when below it)
  bool ok = false;  // whether the work succeeded
};

inline ChildPeak child_peak(const std::function<bool()>& work) {
  const auto run = [](const std::function<bool()>& body, bool& ok) -> long {
    ok = false;
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return 0;
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return usage.ru_maxrss;
  };
  bool idle_ok = false;
  const long idle = run([] { return true; }, idle_ok);
  ChildPeak peak;
  const long kb = run(work, peak.ok);
  peak.kb = kb > idle ? kb - idle : 0;
  return peak;
}

}  // namespace orvak::bench
