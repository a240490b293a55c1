// How much a start of each mode costs next to a C++ program that does nothing, both started
// the same way in the same iteration, so a busy machine slows both alike. Each case reports
// the mode's wall time as its own time and the counters
//   ratio          the mode's wall time over the do-nothing program's, summed over the run
//   cpu_ratio      the same for the CPU the two children used (user + system)
//   do_nothing_ms  the do-nothing program's wall time per start
//   ratio_libc     the mode's wall time over that of the same program without the C++ runtime
//                  (the C library alone, the floor of any start), run in the same iterations
// The cases: `orvak --help` to its exit; a second `orvak --toggle-transcription` handing its
// command line to a running desktop, to its exit; `orvak mcp` to its answer to initialize;
// `orvak --transcribe-worker` to its Hello. Then the idle desktop: its CPU over a minute
// (ORVAK_IDLE_SECONDS changes that), its wake-ups (context switches of all its threads, and
// apart the voluntary ones: a thread that slept and was woken, where the rest are preemptions
// that grow with the machine's load) and resident memory, once with the main window shown and
// once hidden.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bench/support/proc_sample.h"
#include "engine_supervisor/protocol/codec.h"
#include "bench/support/process_cpu.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/worker_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvak::test::TempDir;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A child on /dev/null (or on the given pipe ends) with the benchmark's private environment.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int in_fd = -1, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sums of one case: the mode against the do-nothing program.
struct SideBySide {
  double mode_wall = 0, base_wall = 0, mode_cpu = 0, base_cpu = 0, libc_wall = 0;

  // The do-nothing programs, started and waited for as the modes are.
  bool run_base(const std::vector<std::string>& env) {
    auto start = Clock::now();
    pid_t pid = spawn(ORVAK_DO_NOTHING_LIBC, {}, env);
    if (pid < 0 || wait_exit(pid) != 0) return false;
    libc_wall += seconds_since(start);
    const double cpu = orvak::bench::children_cpu_seconds();
    start = Clock::now();
    pid = spawn(ORVAK_DO_NOTHING, {}, env);
    if (pid < 0 || wait_exit(pid) != 0) return false;
    base_wall += seconds_since(start);
    base_cpu += orvak::bench::children_cpu_seconds() - cpu;
    return true;
  }
  void report(benchmark::State& state) const {
    if (base_wall <= 0 || state.iterations() == 0) return;
    state.counters["ratio"] = mode_wall / base_wall;
    if (libc_wall > 0) state.counters["ratio_libc"] = mode_wall / libc_wall;
    if (base_cpu > 0) state.counters["cpu_ratio"] = mode_cpu / base_cpu;
    state.counters["do_nothing_ms"] = base_wall / static_cast<double>(state.iterations()) * 1e3;
    state.counters["cpu_ms"] = mode_cpu / static_cast<double>(state.iterations()) * 1e3;
  }
};

std::vector<std::string> private_environment(const TempDir& dir) {
  return orvak::test::child_environment(orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn,tilvo_app_lib=info"}}));
}

void BM_HelpAgainstDoNothing(benchmark::State& state) {
  TempDir dir;
  const auto env = private_environment(dir);
  const std::string exe = orvak::test::orvak_executable().string();
  SideBySide sums;
  for (auto _ : state) {
    if (!sums.run_base(env)) return state.SkipWithError("the do-nothing program failed");
    const double cpu = orvak::bench::children_cpu_seconds();
    auto start = Clock::now();
    pid_t pid = spawn(exe, {"--help"}, env);
    if (pid < 0 || wait_exit(pid) != 0) return state.SkipWithError("orvak --help failed");
    const double wall = seconds_since(start);
    sums.mode_wall += wall;
    sums.mode_cpu += orvak::bench::children_cpu_seconds() - cpu;
    state.SetIterationTime(wall);
  }
  sums.report(state);
}
BENCHMARK(BM_HelpAgainstDoNothing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_McpInitializeAgainstDoNothing(benchmark::State& state) {
  TempDir dir;
  fs::create_directories(dir / "data");
  auto overrides = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn"}});
  overrides["ORVAK_DATA_DIR"] = (dir / "data").string();
  const auto env = orvak::test::child_environment(overrides);
  const std::string exe = orvak::test::orvak_executable().string();
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},)"
      R"("clientInfo":{"name":"startup-bench","version":"1"}}})"
      "\n";
  SideBySide sums;
  for (auto _ : state) {
    if (!sums.run_base(env)) return state.SkipWithError("the do-nothing program failed");
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    const double cpu = orvak::bench::children_cpu_seconds();
    auto start = Clock::now();
    pid_t pid = spawn(exe, {"mcp"}, env, to_child[0], from_child[1]);
    ::close(to_child[0]);
    ::close(from_child[1]);
    bool answered = pid > 0 && ::write(to_child[1], initialize.data(), initialize.size()) ==
                                   static_cast<ssize_t>(initialize.size());
    std::string reply;
    char buf[4096];
    while (answered && reply.find('\n') == std::string::npos) {
      ssize_t got = ::read(from_child[0], buf, sizeof buf);
      if (got <= 0) answered = false;
      else reply.append(buf, static_cast<std::size_t>(got));
    }
    const double wall = seconds_since(start);
    ::close(to_child[1]);  // end of input: the server ends
    ::close(from_child[0]);
    if (pid > 0) wait_exit(pid);
    if (!answered || reply.find("\"serverInfo\"") == std::string::npos)
      return state.SkipWithError("orvak mcp did not answer initialize");
    sums.mode_wall += wall;
    sums.mode_cpu += orvak::bench::children_cpu_seconds() - cpu;  // its end of input included
    state.SetIterationTime(wall);
  }
  sums.report(state);
}
BENCHMARK(BM_McpInitializeAgainstDoNothing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WorkerHelloAgainstDoNothing(benchmark::State& state) {
  TempDir dir;
  const auto env = private_environment(dir);
  SideBySide sums;
  for (auto _ : state) {
    if (!sums.run_base(env)) return state.SkipWithError("the do-nothing program failed");
    const double cpu = orvak::bench::children_cpu_seconds();
    auto start = Clock::now();
    double wall = 0;
    {
      orvak::test::WorkerProcess worker;
      auto hello = worker.call(orvak::engine_supervisor::protocol::req::Hello{true});
      wall = seconds_since(start);
      if (!hello) return state.SkipWithError("no Hello from the worker");
      worker.close_input();
      worker.wait_exit();
    }
    sums.mode_wall += wall;
    sums.mode_cpu += orvak::bench::children_cpu_seconds() - cpu;
    state.SetIterationTime(wall);
  }
  sums.report(state);
}
BENCHMARK(BM_WorkerHelloAgainstDoNothing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A running desktop in a private folder; none without a display.
std::unique_ptr<orvak::test::ChildProcess> start_desktop(const TempDir& dir, const std::vector<std::string>& args) {
  if (!std::getenv("DISPLAY")) return nullptr;
  auto env = orvak::test::private_env(dir.path(), {{"ORVAK_LOG", "warn,tilvo_app_lib=info"}});
  auto p = std::make_unique<orvak::test::ChildProcess>(orvak::test::orvak_executable(), args, env, dir.path());
  if (!orvak::test::wait_until([&] { return p->out().find("answers second launches") != std::string::npos; },
                               std::chrono::seconds(120)))
    return nullptr;
  return p;
}

void BM_SecondLaunchAgainstDoNothing(benchmark::State& state) {
  TempDir dir;
  auto primary = start_desktop(dir, {"--start-hidden"});
  if (!primary) return state.SkipWithError("no running desktop (a display is needed)");
  const auto env = private_environment(dir);
  const std::string exe = orvak::test::orvak_executable().string();
  SideBySide sums;
  for (auto _ : state) {
    if (!sums.run_base(env)) return state.SkipWithError("the do-nothing program failed");
    const double cpu = orvak::bench::children_cpu_seconds();
    auto start = Clock::now();
    // No model is installed, so the toggle it hands over starts nothing.
    pid_t pid = spawn(exe, {"--toggle-transcription"}, env);
    if (pid < 0 || wait_exit(pid) != 0) return state.SkipWithError("the second launch failed");
    const double wall = seconds_since(start);
    sums.mode_wall += wall;
    sums.mode_cpu += orvak::bench::children_cpu_seconds() - cpu;
    state.SetIterationTime(wall);
  }
  sums.report(state);
  primary->terminate();
}
BENCHMARK(BM_SecondLaunchAgainstDoNothing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

using orvak::bench::ProcSample;
using orvak::bench::sample;

void idle_desktop(benchmark::State& state, const std::vector<std::string>& args) {
  TempDir dir;
  auto desktop = start_desktop(dir, args);
  if (!desktop) return state.SkipWithError("no running desktop (a display is needed)");
  const char* env_seconds = std::getenv("ORVAK_IDLE_SECONDS");
  const int seconds = env_seconds ? std::max(1, std::atoi(env_seconds)) : 60;
  // Start-up work (the engine check, the pages' first loads) is over before the watch begins:
  // 5 s, and then, on a busy machine where the pages load slower, until a whole second passes
  // in which the desktop's CPU time does not grow by a clock tick (10 ms, 1 % of a core), for a
  // minute at most.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (int step = 0; step < 60; ++step) {
    const double cpu = orvak::bench::cpu_seconds(desktop->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (orvak::bench::cpu_seconds(desktop->pid()) - cpu < 0.01) break;
  }
  for (auto _ : state) {
    const ProcSample before = sample(desktop->pid());
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcSample after = sample(desktop->pid());
    const double wall = seconds_since(start);
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = (after.cpu_seconds - before.cpu_seconds) / wall * 100.0;
    // Summed thread by thread: a thread that ends within the watch (the allocator's scavenger,
    // the web engine's vblank thread) takes its count with it, and the difference of the two
    // totals then falls, even below zero. One that starts within it counts from zero.
    struct Woken {
      double all = 0, voluntary = 0;
    };
    std::vector<std::pair<Woken, std::string>> busiest;
    Woken total;
    for (const auto& [thread, n] : after.switches_by_thread) {
      auto was = before.switches_by_thread.find(thread);
      const bool new_thread = was == before.switches_by_thread.end();
      const long long all = n - (new_thread ? 0 : was->second);
      const long long voluntary =
          after.voluntary_by_thread.at(thread) - (new_thread ? 0 : before.voluntary_by_thread.at(thread));
      const Woken rate{static_cast<double>(all) / wall, static_cast<double>(voluntary) / wall};
      total.all += rate.all;
      total.voluntary += rate.voluntary;
      if (all > 0) busiest.emplace_back(rate, thread);
    }
    std::vector<std::string> ended;
    for (const auto& entry : before.switches_by_thread)
      if (!after.switches_by_thread.count(entry.first)) ended.push_back(entry.first);
    state.counters["wakeups_per_s"] = total.all;
    state.counters["voluntary_wakeups_per_s"] = total.voluntary;
    state.counters["threads_ended"] = static_cast<double>(ended.size());
    state.counters["rss_mib"] = static_cast<double>(after.rss_kib) / 1024.0;
    state.counters["rss_growth_kib"] = static_cast<double>(after.rss_kib - before.rss_kib);
    state.counters["threads"] = after.threads;
    std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.first.all > b.first.all; });
    std::fprintf(stderr, "wake-ups per second by thread (%s), all and voluntary:\n",
                 args.empty() ? "window shown" : "window hidden");
    for (std::size_t i = 0; i < busiest.size() && i < 12; ++i)
      std::fprintf(stderr, "  %8.2f %8.2f  %s\n", busiest[i].first.all, busiest[i].first.voluntary,
                   busiest[i].second.c_str());
    for (const auto& thread : ended) std::fprintf(stderr, "  ended     %s\n", thread.c_str());
  }
  desktop->terminate();
}

void BM_IdleDesktopWindowShown(benchmark::State& state) { idle_desktop(state, {}); }
BENCHMARK(BM_IdleDesktopWindowShown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleDesktopWindowHidden(benchmark::State& state) { idle_desktop(state, {"--start-hidden"}); }
BENCHMARK(BM_IdleDesktopWindowHidden)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
