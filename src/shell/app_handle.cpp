/*
 * Empties the service registry at the end of a shell's life, then polls until outside holders let
 * go or the grace period ends.
 */
#include "shell/app_handle.h"

#include <thread>

namespace orvak::shell {

std::size_t AppHandle::release_services(std::chrono::milliseconds grace) {
  // Weak references watch the services without keeping them alive, so held() falls to zero once
  // the last outside owner lets go.
  std::vector<std::weak_ptr<void>> released;
  {
    std::unordered_map<std::type_index, std::shared_ptr<void>> services;
    {
      std::lock_guard lock(state_mutex_);
      services.swap(state_);
    }
    for (const auto& [type, service] : services) released.emplace_back(service);
    // Destroyed here, outside the lock: a destructor may look another service up.
  }
  const auto held = [&] {
    std::size_t n = 0;
    for (const auto& service : released) n += service.expired() ? 0 : 1;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (held() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return held();
}

}  // namespace orvak::shell
