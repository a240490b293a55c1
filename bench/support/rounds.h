#pragma once
// The rounds of a benchmark that reports medians: ORVAK_BENCH_ROUNDS, else `fallback`.

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvak::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline int rounds(int fallback) {
  const char* r = std::getenv("ORVAK_BENCH_ROUNDS");
  const int n = r ? std::atoi(r) : fallback;
  return n > 0 ? n : fallback;
}

}  // namespace orvak::bench
