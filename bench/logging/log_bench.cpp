#include <benchmark/benchmark.h>

#include "log/log.h"

// A filtered-out record must cost next to nothing: callers log freely on hot paths.
static void BM_DisabledRecord(benchmark::State& state) {
  orvak::log::install_backend({[](std::string_view, orvak::log::Level) { return false; },
                               [](const orvak::log::Record&) {}});
  for (auto _ : state) orvak::log::debug("bench", "value {}", 42);
  orvak::log::reset_backend();
}
BENCHMARK(BM_DisabledRecord);
