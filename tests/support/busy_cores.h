#pragma once
// Other work that saturates every core: threads that spin until they are stopped or their time
// is up, so that a test or benchmark sees the audio path as a busy desktop would give it. The
// time limit bounds them even when the code under test hangs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvak::test {

class BusyCores {
public:
  // `per_core` spinning threads for each core, for at most `limit`.
  explicit BusyCores(unsigned per_core = 1, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto end = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 0; i < cores * per_core; ++i) {
      threads_.emplace_back([this, end] {
        uint64_t x = 88172645463325252ull;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) {  // xorshift: work the optimiser cannot drop
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
          }
          sink_.fetch_add(x & 1, std::memory_order_relaxed);
          if (std::chrono::steady_clock::now() >= end) break;
        }
      });
    }
  }
  ~BusyCores() { stop(); }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  size_t threads() const { return threads_.size(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

}  // namespace orvak::test
