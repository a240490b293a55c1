#pragma once
// How many threads a transcription gets: whisper.cpp's own choice (up to four), as many as the
// process may run on at most, and fewer only while other programs keep every core busy.
//
// On a quiet machine four threads are two to three times as fast as one. Beside one busy loop
// per core, four threads each share a core with a loop and wait for each other at every barrier,
// and one thread, which never waits, was as fast or faster (see bench/README.md). So a job takes
// fewer threads only while the machine has no core free for them at its start, as the system's
// count of threads ready to run shows. That count covers the whole machine, so it is read only
// when this process may run on all of it: a process pinned to some cores (a benchmark under
// taskset) would take the other cores' programs for its own neighbours. Nor does the count tell
// a program of lower priority from one that competes with ours: when a job with fewer threads
// had its core all the time, the busy programs leave us our cores, and the count is set aside
// until a job with all its threads shows them starved.

namespace murmex_whisper {

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// `wanted` (whisper.cpp's automatic choice) cut to the `usable` cores, at least 1: more threads
// than cores only wait for each other at every barrier.
int threads_for_job(int wanted, int usable);

// What a job's start sees of the machine.
struct MachineLoad {
  int usable = 1;          // the cores this process may run on
  int online = 1;          // the machine's online cores
  int others_running = 0;  // threads of other programs ready to run at this moment
};

// The machine now: the running count of /proc/loadavg (the middle one of three readings 1 ms
// apart, less the reading thread itself), read only when the process may use every online core;
// otherwise, or when it cannot be read, no other program counts.
MachineLoad read_machine_load();

// A finished job: its threads, and its wall and CPU time (the process's, over the job).
struct JobTimes {
  int threads = 1;
  double wall_s = 0;
  double cpu_s = 0;
};

// The thread choice of one session's jobs, one job after another.
class JobThreads {
public:
  // The threads for the next job with the automatic count.
  int choose(int wanted, const MachineLoad& load);
  // What the job chosen last took.
  void finished(const JobTimes& times);

private:
  bool count_others_ = true;  // whether other programs' threads take cores from ours
  bool last_cut_ = false;     // whether the last job ran with fewer threads than wanted
};

}  // namespace murmex_whisper
