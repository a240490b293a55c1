/*
 * Answers from the stored device list, and starts a worker to fill it when there is none yet. The
 * result is empty if no list was stored, as after a failed start or while the GPU is marked
 * unavailable.
 */
#include "engine_supervisor/supervisor/supervisor.h"

#include "log/log.h"

namespace orvak::engine_supervisor::supervisor {

std::optional<std::vector<protocol::DeviceInfo>> list_compute_devices(SupervisorShared& shared) {
  // Held throughout, so callers arriving together do not each start a worker; devices_mu covers
  // just the short reads.
  std::lock_guard listing(shared.listing_lock);
  bool stored;
  {
    std::lock_guard lock(shared.devices_mu);
    stored = shared.devices.has_value();
  }
  if (!stored && !shared.gpu_unavailable.load()) {
    auto got = spawn_worker(shared, !shared.gpu_allowed, true);
    if (!got) {
      const WorkerError& e = got.error();
      log::error(kLogTarget, "Could not start a transcription worker to list compute devices: {}", e.display());
      if (e.crashed_or_timed_out() && shared.gpu_allowed)
        mark_gpu_unavailable(shared, fmt::format("a worker with GPU backends {} while listing compute devices",
                                                 e.display()));
    }
    // A started worker is released here: its shutdown closes its input and waits for it.
  }
  std::lock_guard lock(shared.devices_mu);
  return shared.devices;
}

}  // namespace orvak::engine_supervisor::supervisor
