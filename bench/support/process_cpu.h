#pragma once
// Process CPU beside a benchmark's wall time. The library's own CPU figure counts only the
// calling thread and hides what thread pools burn (ONNX Runtime's among them); this one counts
// every thread of the process. Create it just before the benchmark loop: when it goes out of
// scope it adds "process_cpu_ms" (CPU of the whole process per iteration) and "cores" (that
// CPU over the wall time it covered).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>

#include "perf/perf.h"

namespace orvak::bench {

// User and system time of the children that ended and were waited for.
inline double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

class ProcessCpu {
public:
  explicit ProcessCpu(benchmark::State& state) : state_(state) {}
  ~ProcessCpu() {
    const auto cpu_end = orvak::perf::process_cpu_seconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    if (!cpu_start_ || !cpu_end || state_.iterations() == 0) return;
    const double cpu = *cpu_end - *cpu_start_;
    state_.counters["process_cpu_ms"] = cpu / static_cast<double>(state_.iterations()) * 1e3;
    if (wall > 0) state_.counters["cores"] = cpu / wall;
  }
  ProcessCpu(const ProcessCpu&) = delete;
  ProcessCpu& operator=(const ProcessCpu&) = delete;

private:
  benchmark::State& state_;
  std::optional<double> cpu_start_ = orvak::perf::process_cpu_seconds();
  std::chrono::steady_clock::time_point wall_start_ = std::chrono::steady_clock::now();
};

}  // namespace orvak::bench
