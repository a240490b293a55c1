#include "portable/portable.h"

#include <atomic>

namespace orvak::portable {
namespace {

// Written once before readers exist; readers never wait, so an atomic flag guards the value.
std::optional<std::filesystem::path> g_dir;
std::atomic<int> g_state{0};  // 0 unfilled, 1 filling, 2 filled

}  // namespace

std::optional<std::filesystem::path> portable_data_dir() {
  if (g_state.load(std::memory_order_acquire) != 2) return std::nullopt;
  return g_dir;
}

bool set_portable_data_dir(std::optional<std::filesystem::path> dir) {
  int expected = 0;
  if (!g_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  g_dir = std::move(dir);
  g_state.store(2, std::memory_order_release);
  return true;
}

}  // namespace orvak::portable
