#pragma once
// How many threads a transcription gets: whisper.cpp's own choice (up to four), as many as the
// process may run on at most, and at least one.
//
// A run does not take fewer when other programs keep the cores busy. Beside one busy loop per
// core, whether four threads beat one depends on the machine: on an AMD EPYC with AVX2, 10 s of
// audio with the base model took 7-10 s on four threads and on one alike (2.2-2.5 times as long
// on one when quiet); on another with AVX-512 four were slower than one. A cut read from the
// system's count of runnable threads, which counts every program's on every core, also took the
// threads of runs on cores no other program used (quiet: 3.9-4.5 s against 1.7-1.8 s). Left to
// share the cores, a run goes as whisper.cpp's own build goes on the same machine.

namespace murmex_whisper {

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// `wanted` (whisper.cpp's automatic choice) cut to the `usable` cores, at least 1: more threads
// than cores only wait for each other at every barrier.
int threads_for_job(int wanted, int usable);

}  // namespace murmex_whisper
