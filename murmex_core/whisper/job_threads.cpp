#include "murmex_core/whisper/job_threads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace murmex_whisper {
namespace {

// "procs_running N" of /proc/stat: the threads running or ready to run, the reader included;
// -1 when it cannot be read.
int procs_running() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (!f) return -1;
  int running = -1;
  char line[256];
  // Lines longer than the buffer (the interrupt counts) come in pieces; none of those pieces
  // starts with the name looked for.
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "procs_running %d", &running) == 1) break;
  std::fclose(f);
  return running;
}

}  // namespace

CoreUse read_core_use() {
  CoreUse use;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  use.usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? std::max(1, CPU_COUNT(&allowed))
                                                                    : std::max(1u, std::thread::hardware_concurrency());
  int readings[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int running = procs_running();
    if (running < 0) return use;  // unknown: as if nothing else ran
    readings[i] = running - 1;
  }
  std::sort(readings, readings + 3);
  use.busy_elsewhere = std::max(0, readings[1]);
  return use;
}

int threads_for_job(int wanted, const CoreUse& use) {
  const int free_cores = use.usable - use.busy_elsewhere;
  return std::max(1, std::min(wanted, free_cores));
}

}  // namespace murmex_whisper
