/*
 * Converts the audio server's source and sink listings into device entries, filling in missing
 * names and descriptions.
 */
#include "managers/audio/devices.h"

#include "audio_toolkit/audio/pulse_devices.h"

namespace orvak::managers::audio {

namespace {
std::vector<AudioDeviceEntry> entries(const orvak::audio_toolkit::audio::pulse::DeviceListing& listing, bool skip_monitors) {
  std::vector<AudioDeviceEntry> out;
  size_t counter = 0;
  for (const auto& d : listing.devices) {
    if (skip_monitors && d.is_monitor) continue;
    AudioDeviceEntry e;
    // Skipped monitors use up no number: a microphone, a monitor and a second microphone give "0"
    // and "1".
    e.index = std::to_string(counter++);
    e.name = d.name.empty() ? "Unknown" : d.name;
    e.description = d.description.empty() ? e.name : d.description;
    // Keeps the server's own name, even when it is empty and the entry shows "Unknown".
    e.device = {d.name, d.description};
    e.is_default = !listing.default_name.empty() && e.name == listing.default_name;
    out.push_back(std::move(e));
  }
  return out;
}
}  // namespace

Result<std::vector<AudioDeviceEntry>> list_input_devices() {
  auto l = orvak::audio_toolkit::audio::pulse::list_sources();
  if (!l) return fail(l.error());
  return entries(*l, true);
}

Result<std::vector<AudioDeviceEntry>> list_output_devices() {
  auto l = orvak::audio_toolkit::audio::pulse::list_sinks();
  if (!l) return fail(l.error());
  return entries(*l, false);
}

}  // namespace orvak::managers::audio
