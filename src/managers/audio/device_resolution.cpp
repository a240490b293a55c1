/*
 * Chooses the capture device for a stream by looking up the selected microphone's name, first in a
 * one-entry cache and then in a fresh device listing.
 */
#include "managers/audio/device_resolution.h"

#include <chrono>

#include "log/log.h"
#include "managers/audio/devices.h"
#include "managers/audio/log_target.h"
#include "settings/settings.h"
#include "utils/duration_text.h"

namespace orvak::managers::audio {

DeviceResolution resolve_input_device(DeviceCache& cache, const settings::AppSettings& s) {
  // A configured clamshell microphone leads to a log record here and does not change the choice.
  if (s.clamshell_microphone) {
    // There is no lid sensor to ask here: the machine never counts as closed.
    auto t0 = std::chrono::steady_clock::now();
    log::debug(kLogTarget, "device resolve: clamshell_check={} (clamshell={})",
               duration_text(std::chrono::steady_clock::now() - t0), false);
  }
  if (!s.selected_microphone) {
    log::debug(kLogTarget, "device resolve: no mic configured -> system default");
    return {};
  }
  const std::string& wanted = *s.selected_microphone;
  {
    // The lock ends with this block, so the device listing below runs without holding it.
    std::lock_guard lock(cache.mutex);
    if (cache.entry && cache.entry->first == wanted) {
      log::debug(kLogTarget, "device resolve: cache hit for '{}'", wanted);
      return {std::nullopt, cache.entry->second};
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  auto devices = list_input_devices();
  if (!devices) {
    log::debug(kLogTarget, "Failed to list devices, using default: {}", devices.error());
    // A failed listing proves nothing about the microphone, so no missing name is reported and the
    // caller keeps the selection.
    return {};
  }
  const AudioDeviceEntry* found = nullptr;
  for (const auto& e : *devices) {
    if (e.name == wanted) {
      found = &e;
      break;
    }
  }
  log::debug(kLogTarget, "device resolve: enumerate={} (found={})", duration_text(std::chrono::steady_clock::now() - t0),
             found != nullptr);
  // The listing worked and lacks the name: the caller opens the default and may clear the
  // selection.
  if (!found) return {wanted, std::nullopt};
  std::lock_guard lock(cache.mutex);
  // Replaces whatever entry was there; the cache holds one device.
  cache.entry.emplace(wanted, found->device);
  return {std::nullopt, found->device};
}

void invalidate_cached_microphone(DeviceCache& cache) {
  std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

}  // namespace orvak::managers::audio
