#pragma once
// How many threads a transcription gets: whisper.cpp's own choice (up to four), as many as the
// process may run on at most, and one only while our own threads are starved of their cores.
//
// On a quiet machine four threads are two to three times as fast as one. Whether they still are
// beside other busy programs depends less on how many threads the machine has ready to run than
// on how the kernel groups them: programs in our own session compete with our threads one thread
// against another, while each session of its own (the kernel's autogroups; a desktop's
// per-application groups) gets an equal share of a core, so that beside busy programs each in a
// group of their own our four threads split one group's part, and one thread of ours gets as
// much alone without waiting at every barrier for the slowest of four. So the choice asks what
// our own threads get: at a job's start the team spins for a moment and reads how long its
// threads waited for a core (the kernel's run-queue wait of each thread). While the team together
// gets clearly more than a core, the job takes it. Below that the team looks once more and one
// thread spins alone, and the job takes one thread when the team together still had about a core
// or less and the one thread clearly ran more than each of the team's (the kernel then shares
// among groups, not threads). The readings are of our own threads wherever they run, so a
// process pinned to some cores chooses as well. A job whose team had its cores lets the next job
// take it without asking again; after any other job the next asks.

#include <chrono>
#include <functional>
#include <optional>

namespace murmex_whisper {

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// `wanted` (whisper.cpp's automatic choice) cut to the `usable` cores, at least 1: more threads
// than cores only wait for each other at every barrier.
int threads_for_job(int wanted, int usable);

// What threads got of the cores: their time on a core, and their time ready to run but waiting
// for one (sleeping counts as neither), in seconds.
struct CoreTimes {
  double run_s = 0;
  double wait_s = 0;
  double ready_s() const { return run_s + wait_s; }
  // The part of their ready time they ran: about 1 with a core each, 1/2 beside one other busy
  // thread on each core; 1 when they were never ready.
  double share() const;
};
CoreTimes operator-(const CoreTimes& a, const CoreTimes& b);
CoreTimes& operator+=(CoreTimes& a, const CoreTimes& b);

// The calling thread's times since it started (its CPU clock, and the wait of the kernel's
// /proc/thread-self/schedstat); nothing when the kernel keeps no such figures.
std::optional<CoreTimes> this_thread_core_times();

// Every thread of this process now (/proc/self/task/*/schedstat), summed; nothing when none
// could be read.
std::optional<CoreTimes> process_core_times();

// `threads` new threads spin together for `span` from the moment all of them have started, each
// taking its own times as the span begins and once it is over; what they got, summed. Nothing
// when a thread could not be started or its times not read.
std::optional<CoreTimes> probe_threads(int threads, std::chrono::milliseconds span);

// Threads that ran this part of their ready time in a probe had their cores: beside other
// programs that leave them theirs (a build at a lower priority, the machine's odd short task).
inline constexpr double kHadTheirCores = 0.8;
// Threads that ran this part of it held their cores against what else ran, odd preemptions aside
// (programs grouped apart from ours that leave the team its group's part).
inline constexpr double kHeldTheirCores = 0.7;

// The span of the team's probe at a job's start, and of the longer probes below the first line.
inline constexpr std::chrono::milliseconds kProbeSpan{15};
inline constexpr std::chrono::milliseconds kLongProbeSpan{45};

// Whether a team of `threads`, each of which ran `share` of its ready time, had about one core's
// worth together or less (a group's part beside busy programs grouped apart from ours): one
// thread could then have all the team gets.
bool team_starved(int threads, double share);

// The share of their ready time a team of `threads` gets now: a probe, and a longer one as well
// when that one's threads did not hold their cores or were near starved; nothing when unread.
std::optional<double> team_share_now(int threads);

// What a job's start chose and what it saw.
struct ThreadChoice {
  int threads = 1;
  bool asked = false;                 // whether the team's probe ran (else the last job's figures held)
  std::optional<double> team_share;   // the team's share in its probe, when it was read
  std::optional<double> alone_share;  // one thread's share alone, when that probe ran and was read
};

// The thread choice of one session's jobs, one job after another.
class JobThreads {
public:
  // Runs `threads` probe threads for a span: what they got, or nothing.
  using Probe = std::function<std::optional<CoreTimes>(int threads, std::chrono::milliseconds span)>;

  // The threads for the next job with the automatic count `wanted`, on `usable` cores.
  ThreadChoice choose(int wanted, int usable, const Probe& probe);
  // What every thread of ours got over the job chosen last (nothing when it could not be read).
  void finished(const std::optional<CoreTimes>& during_job);

private:
  int team_ = 0;     // the team of the last choice (whisper.cpp's count cut to the cores)
  int chosen_ = 0;   // the threads it chose
  int trusted_ = 0;  // a team whose last job had its cores: the next job takes it unasked
};

}  // namespace murmex_whisper
