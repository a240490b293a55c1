#pragma once
// ggml's CPU back end. The library's usual build carries it as modules of its own beside ggml's
// library, one per x86-64 instruction-set level, and loads the best one that this processor
// and system can run when the first model loads; a build for one machine alone links it in.

#include <cstdint>

namespace murmex_whisper {

// Where the modules are looked for: `dir`, or beside ggml's own library when it is null. Fails
// with kBackendError, naming the folder, when no CPU module is there; the modules are only
// loaded by `load_cpu_backend`, since building the back end's tables costs more than the rest
// of a worker's start.
int32_t choose_backend_dir(const char* dir);

// Loads the CPU back end from the chosen folder (beside ggml's library if none was chosen),
// once per process. Fails with kBackendError when no module of it can run here.
int32_t load_cpu_backend();

}  // namespace murmex_whisper
