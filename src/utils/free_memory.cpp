#include "utils/free_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace orvak::utils {

namespace {

std::int64_t resident_kib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%lld %lld", &size, &resident) == 2;
  std::fclose(f);
  return read ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

}  // namespace

ReleasedMemory release_free_memory() {
  ReleasedMemory out;
  out.resident_before_kib = resident_kib();
  malloc_trim(0);
  out.resident_after_kib = resident_kib();
  return out;
}

}  // namespace orvak::utils
