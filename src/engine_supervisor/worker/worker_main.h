#pragma once
// The engine worker process: `orvak --transcribe-worker [--cpu-only]`. It claims standard
// output for reply frames, reads framed requests on standard input and drives the native
// speech library. Never initialises GTK or a display.

namespace orvak::engine_supervisor::worker {

// Returns the process exit status: 0 at the end of input, 1 on a broken reply or request
// stream, 2 when standard output cannot be claimed or the native library cannot be loaded.
int run_worker_mode(int argc, char** argv);

// Runs the worker and ends the process with its status at once. The request reader may still
// be queueing frames at that moment, so nothing that it uses may be torn down: no static
// destructors and no exit handlers run.
[[noreturn]] void worker_entry(int argc, char** argv);

}  // namespace orvak::engine_supervisor::worker
