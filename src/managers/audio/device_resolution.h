#pragma once
// Which capture device a stream opens: the selected microphone found by name (cached), or
// the system default.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio_toolkit/audio/input_config.h"

namespace orvak::settings {
struct AppSettings;
}

namespace orvak::managers::audio {

struct DeviceCache {
  std::mutex mutex;
  std::optional<std::pair<std::string, orvak::audio_toolkit::audio::AudioDevice>> entry;
};

struct DeviceResolution {
  std::optional<std::string> missing_name;  // the selected microphone is not among the devices
  std::optional<orvak::audio_toolkit::audio::AudioDevice> device;  // none: the system default
};

DeviceResolution resolve_input_device(DeviceCache& cache, const settings::AppSettings& s);
void invalidate_cached_microphone(DeviceCache& cache);

}  // namespace orvak::managers::audio
