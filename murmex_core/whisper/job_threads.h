#pragma once
// How many threads a transcription gets: whisper.cpp's own choice (up to four), as many as the
// process may run on at most, and at least one.
//
// A run does not take fewer when other programs keep the cores busy. Beside one busy loop per
// core, whether four threads beat one depends on the machine: on an AMD EPYC with AVX2, four
// threads whose waits sleep (the worker's wait policy) took 5-14 s for 10 s of audio with the
// base model where one took 15-18 s; on another with AVX-512 four were slower than one. A cut
// read from the system's count of runnable threads, which counts every program's on every core,
// also took threads from runs on cores no other program used. Left to share the cores, the run
// goes as whisper.cpp's own build goes on the same machine with the same wait policy.

namespace murmex_whisper {

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// `wanted` (whisper.cpp's automatic choice) cut to the `usable` cores, at least 1: more threads
// than cores only wait for each other at every barrier.
int threads_for_job(int wanted, int usable);

}  // namespace murmex_whisper
