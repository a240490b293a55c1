// whisper.cpp's own model load in a fresh process, as a program of whisper.cpp's would make it:
// the CPU back end, the model and one decoding state. Prints the milliseconds they took, or
// fails. The busy-machine benchmark starts it beside a fresh engine worker, so that both loads
// start from the same state of memory.
//
//   whisper_direct_load <model file>
#include "bench/murmex_whisper/direct_whisper.h"

#include <whisper.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: whisper_direct_load <model file>\n");
    return 2;
  }
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const auto start = std::chrono::steady_clock::now();
  orvak::bench::load_direct_whisper_backend();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(argv[1], cp);
  whisper_state* state = ctx ? whisper_init_state(ctx) : nullptr;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!state) {
    std::fprintf(stderr, "whisper.cpp did not load %s\n", argv[1]);
    return 1;
  }
  std::printf("%.3f\n", took.count());
  whisper_free_state(state);
  whisper_free(ctx);
  return 0;
}
