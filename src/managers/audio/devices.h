#pragma once
// The machine's capture and playback devices as the audio commands and the microphone
// resolution see them. A device's `name` is the audio server's name for it: unique and stable
// while it exists, and what the settings store (the chimes look outputs up by it too). Its
// `description` is what a person reads in the device lists.

#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/input_config.h"
#include "utils/result.h"

namespace orvak::managers::audio {

struct AudioDeviceEntry {
  std::string index;  // position among the kept devices of its direction, "0", "1", ...
  std::string name;
  std::string description;  // the server's description, or the name when it has none
  orvak::audio_toolkit::audio::AudioDevice device;
  bool is_default = false;  // the name equals the server's default of that direction
};

// Capture devices (microphones; the monitors of outputs are not microphones and stay out).
Result<std::vector<AudioDeviceEntry>> list_input_devices();
// Playback devices.
Result<std::vector<AudioDeviceEntry>> list_output_devices();

}  // namespace orvak::managers::audio
