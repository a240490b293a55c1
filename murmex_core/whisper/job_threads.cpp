#include "murmex_core/whisper/job_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace murmex_whisper {

int usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int threads_for_job(int wanted, int usable) { return std::max(1, std::min(wanted, usable)); }

}  // namespace murmex_whisper
