/*
 * Keeps one process-wide set of held names behind a mutex, with an atomic flag beside it so that a
 * query can skip the lock while the set is empty.
 */
#include "utils/hold_point.h"

#include <atomic>
#include <mutex>
#include <set>

namespace orvak::utils {
namespace {

struct Points {
  std::mutex mutex;
  std::set<std::string, std::less<>> held;
};

// Never destroyed: a detached thread may ask while the process exits.
Points& points() {
  static auto* p = new Points;
  return *p;
}

std::atomic<bool> any_held{false};

}  // namespace

bool hold_point_held(const char* name) {
  if (!any_held.load(std::memory_order_acquire)) return false;
  Points& p = points();
  std::lock_guard lock(p.mutex);
  return p.held.find(std::string_view(name)) != p.held.end();
}

void set_hold_point(const std::string& name, bool held) {
  Points& p = points();
  std::lock_guard lock(p.mutex);
  if (held) p.held.insert(name);
  else p.held.erase(name);
  // Stored under the lock, so overlapping calls cannot leave the flag disagreeing with the set.
  any_held.store(!p.held.empty(), std::memory_order_release);
}

}  // namespace orvak::utils
