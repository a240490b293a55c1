#include "murmex_core/whisper/job_threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace murmex_whisper {
namespace {

// A job shorter than this says too little of how its threads fared.
constexpr double kShortestTelling = 0.2;
// The share of their time the job's threads were on a core (its CPU time over wall time times
// threads): one thread that had its core nearly all the time, and threads that got less than
// half of theirs, as beside one busy loop on each core.
constexpr double kHadTheirCores = 0.85;
constexpr double kStarved = 0.5;

// The running count of /proc/loadavg ("0.50 0.40 0.30 3/345 12345"), the reader included; -1
// when it cannot be read.
int running_now() {
  std::FILE* f = std::fopen("/proc/loadavg", "re");
  if (!f) return -1;
  double avg[3];
  int running = -1, total = 0;
  if (std::fscanf(f, "%lf %lf %lf %d/%d", &avg[0], &avg[1], &avg[2], &running, &total) != 5) running = -1;
  std::fclose(f);
  return running;
}

}  // namespace

int usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int threads_for_job(int wanted, int usable) { return std::max(1, std::min(wanted, usable)); }

MachineLoad read_machine_load() {
  MachineLoad load;
  load.usable = usable_cores();
  load.online = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  if (load.usable < load.online) return load;
  // A moment's count swings with every short task: the middle of three readings.
  std::array<int, 3> readings{};
  for (size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    readings[i] = running_now();
    if (readings[i] < 0) return load;
  }
  std::sort(readings.begin(), readings.end());
  load.others_running = std::max(0, readings[1] - 1);
  return load;
}

int JobThreads::choose(int wanted, const MachineLoad& load) {
  const int threads = threads_for_job(wanted, load.usable);
  int chosen = threads;
  if (count_others_) chosen = std::clamp(load.online - load.others_running, 1, threads);
  last_cut_ = chosen < threads;
  return chosen;
}

void JobThreads::finished(const JobTimes& times) {
  if (times.wall_s < kShortestTelling || times.threads < 1) return;
  const double on_core = times.cpu_s / (times.wall_s * times.threads);
  if (last_cut_ && on_core >= kHadTheirCores) count_others_ = false;
  else if (!last_cut_ && on_core < kStarved) count_others_ = true;
}

}  // namespace murmex_whisper
