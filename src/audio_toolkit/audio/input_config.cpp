/*
 * Chooses the capture configuration for a device and recognises refusals of access from their
 * error text. choose_input_config reads the source's own settings, offers one range per server
 * format, and lets pick_input_config decide without touching the server.
 */
#include "audio_toolkit/audio/input_config.h"

#include <algorithm>
#include <cctype>

#include "audio_toolkit/audio/log_target.h"
#include "audio_toolkit/audio/pulse_devices.h"
#include "log/log.h"

namespace orvak::audio_toolkit::audio {

namespace {
// The server converts to any of these at any rate up to its limit.
constexpr SampleFormat kServerFormats[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8};
// A default rate above this fits no range, so the device's own configuration is used unchanged.
constexpr uint32_t kServerMaxRate = 384000;
}  // namespace

int sample_format_rank(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return 4;
    case SampleFormat::I16: return 3;
    case SampleFormat::I32: return 2;
    default: return 1;
  }
}

// Only the format, channels and buffer size can come from a range; the rate stays the default.
// With an I16 default at 48000 Hz and the server's ranges, F32 wins with rank 4.
InputConfig pick_input_config(const InputConfig& def, const std::optional<std::vector<InputConfigRange>>& ranges) {
  if (!ranges) return def;
  const InputConfigRange* best = nullptr;
  for (const auto& r : *ranges) {
    if (r.min_rate > def.sample_rate || def.sample_rate > r.max_rate) continue;
    if (!best || sample_format_rank(r.format) > sample_format_rank(best->format)) best = &r;
  }
  if (!best) {
    log::warn(kLogTarget, "No supported config matched device default rate {}, using default config", def.sample_rate);
    return def;
  }
  return InputConfig{best->channels, def.sample_rate, best->buffer_size, best->format};
}

Result<InputConfig> choose_input_config(const AudioDevice& device) {
  auto info = pulse::source_info(device.name);
  if (!info) return fail(info.error());
  // F32 stands in when the source reports no format.
  InputConfig def{info->channels, info->rate, std::nullopt, info->format.value_or(SampleFormat::F32)};
  std::vector<InputConfigRange> ranges;
  for (SampleFormat f : kServerFormats) ranges.push_back({info->channels, 1, kServerMaxRate, std::nullopt, f});
  return pick_input_config(def, ranges);
}

bool is_permission_denied_error(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: tolower is undefined for negative char values, which
  // non-ASCII text can contain.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // "Access denied" is PulseAudio's own text for a server that refuses the client the source.
  return lower.find("access is denied") != std::string::npos || lower.find("access denied") != std::string::npos ||
         lower.find("permission denied") != std::string::npos || lower.find("0x80070005") != std::string::npos;
}

}  // namespace orvak::audio_toolkit::audio
