#pragma once
// How many threads a transcription gets. whisper.cpp's graphs hold a barrier after every
// operation, where each thread waits for the slowest. When other programs keep the cores busy,
// every such wait becomes a wait for the scheduler to hand a core back to a thread that slept:
// beside one busy loop per core, 30 s with the small model took 20 s of computing on four
// threads and 12 s on one (4.8 s on four on a quiet machine). So a job gets no more threads than
// the cores that are free as it starts, and at least one.

namespace murmex_whisper {

struct CoreUse {
  int usable = 1;          // the cores this process may run on
  int busy_elsewhere = 0;  // threads of other programs (or this one's others) ready to run now
};

// The machine as this job starts: the process's CPU affinity, and the system's count of runnable
// threads less the caller itself, the middle one of three readings a millisecond apart, so that
// neither a thread that runs for an instant nor one the count misses while it moves between
// cores changes the choice.
CoreUse read_core_use();

// `wanted` (whisper.cpp's automatic choice) cut to the free cores, at least 1.
int threads_for_job(int wanted, const CoreUse& use);

}  // namespace murmex_whisper
