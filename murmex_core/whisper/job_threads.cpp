#include "murmex_core/whisper/job_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace murmex_whisper {
namespace {

using Clock = std::chrono::steady_clock;

// A team whose threads together ran less than this many cores' worth of their ready time is
// starved: in a group of its own beside busy programs each in theirs, a team gets about its
// group's one part of a core however many threads it has (0.5-1.1 cores measured beside 15 loops
// each in a session of its own on 15 cores), while thread against thread four threads got 1.5
// cores or more beside one loop per core in our own session.
constexpr double kStarvedCores = 1.2;
// The first look at the team asks for a longer one below this many cores together, so that a
// reading near the line is taken again before a job runs on it.
constexpr double kLookAgainCores = 1.5;
// One thread alone that ran this many times a team thread's share is in a group of its own beside
// the busy programs: the team's threads split what one of them would get. Beside programs in our
// own session each thread gets the same share, alone or not, and four of them are worth four.
// Measured beside 15 busy loops each in a session of its own on 15 cores: the team 0.13-0.26, one
// thread after it 0.2-0.5 in 45 ms (over seconds up to 0.9), and one thread took 4.5-5.3 s
// against 6.5-9.3 s for four; beside the same loops in our session the team 0.25-0.48, one thread 0.43-1.
constexpr double kGroupedApart = 1.5;
// A job whose threads were ready for less than this in all says too little of how they fared.
constexpr double kShortestTelling = 0.2;

// The first two figures of a schedstat file ("<on a core ns> <waiting ns> <slices>").
std::optional<CoreTimes> read_schedstat(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  ssize_t n;
  do n = ::read(fd, text, sizeof text - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const char* p = text;
  const char* end = text + n;
  uint64_t figures[2];
  for (uint64_t& figure : figures) {
    while (p < end && *p == ' ') ++p;
    const auto [next, ec] = std::from_chars(p, end, figure);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  return CoreTimes{static_cast<double>(figures[0]) * 1e-9, static_cast<double>(figures[1]) * 1e-9};
}

}  // namespace

double CoreTimes::share() const { return ready_s() > 0 ? run_s / ready_s() : 1.0; }

CoreTimes operator-(const CoreTimes& a, const CoreTimes& b) {
  return {std::max(0.0, a.run_s - b.run_s), std::max(0.0, a.wait_s - b.wait_s)};
}

CoreTimes& operator+=(CoreTimes& a, const CoreTimes& b) {
  a.run_s += b.run_s;
  a.wait_s += b.wait_s;
  return a;
}

int usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int threads_for_job(int wanted, int usable) { return std::max(1, std::min(wanted, usable)); }

std::optional<CoreTimes> this_thread_core_times() {
  // The kernel brings a thread's time on a core up to date at its ticks and switches only, so
  // a running thread's own figure lags by up to a tick (4 ms at 250 Hz, a third of a probe): its
  // CPU clock is exact. Its wait is complete while it runs.
  auto times = read_schedstat("/proc/thread-self/schedstat");
  timespec cpu{};
  if (!times || ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0) return std::nullopt;
  times->run_s = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
  return times;
}

std::optional<CoreTimes> process_core_times() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::optional<CoreTimes> sum;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
    // A thread that ended since the listing is simply not counted.
    if (const auto times = read_schedstat(path.c_str())) {
      if (!sum) sum = CoreTimes{};
      *sum += *times;
    }
  }
  ::closedir(tasks);
  return sum;
}

std::optional<CoreTimes> probe_threads(int threads, std::chrono::milliseconds span) {
  // The span starts once every thread exists and sleeps at the gate, so that a thread started
  // late (the machine busy) does not run alone meanwhile; sleeping there counts as no wait.
  std::atomic<int> arrived{0};
  std::atomic<bool> go{false};
  std::atomic<int64_t> end_ns{0};
  std::vector<std::optional<CoreTimes>> got(static_cast<size_t>(std::max(0, threads)));
  std::vector<std::thread> team;
  bool started = true;
  for (size_t i = 0; i < got.size(); ++i) {
    try {
      team.emplace_back([&, i] {
        const auto before = this_thread_core_times();
        arrived.fetch_add(1);
        arrived.notify_all();
        go.wait(false);
        const Clock::time_point end{Clock::duration(end_ns.load())};
        uint64_t x = 88172645463325252ull;
        while (Clock::now() < end)
          for (int k = 0; k < 256; ++k) {  // xorshift: work the optimiser cannot drop
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
          }
        const auto after = this_thread_core_times();
        if (before && after && x != 0) got[i] = *after - *before;
      });
    } catch (const std::system_error&) {
      started = false;
      break;
    }
  }
  for (int n = arrived.load(); n < static_cast<int>(team.size()); n = arrived.load()) arrived.wait(n);
  end_ns.store((Clock::now() + span).time_since_epoch().count());
  go.store(true);
  go.notify_all();
  for (std::thread& t : team) t.join();
  if (!started || team.empty()) return std::nullopt;
  CoreTimes sum;
  for (const auto& g : got) {
    if (!g) return std::nullopt;
    sum += *g;
  }
  return sum;
}

bool team_starved(int threads, double share) { return threads * share < kStarvedCores; }

std::optional<double> team_share_now(int threads) {
  auto got = probe_threads(threads, kProbeSpan);
  if (!got || got->ready_s() <= 0) return std::nullopt;
  if (got->share() < kHeldTheirCores || threads * got->share() < kLookAgainCores) {
    if (const auto again = probe_threads(threads, kLongProbeSpan); again && again->ready_s() > 0) {
      *got += *again;
    }
  }
  return got->share();
}

ThreadChoice JobThreads::choose(int wanted, int usable, const Probe& probe) {
  ThreadChoice choice;
  team_ = threads_for_job(wanted, usable);
  choice.threads = team_;
  if (team_ > 1 && trusted_ != team_) {
    choice.asked = true;
    auto together = probe(team_, kProbeSpan);
    if (together && together->ready_s() > 0) {
      choice.team_share = together->share();
      if (team_ * *choice.team_share < kLookAgainCores) {
        // Near or below one core together: a longer look at the team, then one thread alone
        // (the job takes seconds on such a machine).
        if (const auto again = probe(team_, kLongProbeSpan); again && again->ready_s() > 0) {
          *together += *again;
          choice.team_share = together->share();
        }
        const auto alone = probe(1, kLongProbeSpan);
        if (alone && alone->ready_s() > 0) {
          choice.alone_share = alone->share();
          if (team_starved(team_, *choice.team_share) && *choice.alone_share >= kGroupedApart * *choice.team_share)
            choice.threads = 1;
        }
      }
    }
  }
  chosen_ = choice.threads;
  return choice;
}

void JobThreads::finished(const std::optional<CoreTimes>& during_job) {
  if (during_job && during_job->ready_s() < kShortestTelling && chosen_ == team_) return;
  trusted_ = during_job && team_ > 1 && chosen_ == team_ && during_job->share() >= kHadTheirCores ? team_ : 0;
}

}  // namespace murmex_whisper
