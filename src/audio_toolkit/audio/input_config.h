#pragma once
// Which input configuration to ask a capture device for: always the device's default rate,
// with the best sample format the device offers at that rate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/sample_format.h"
#include "utils/result.h"

namespace orvak::audio_toolkit::audio {

// A capture device: a source of the audio server, known by its unique name.
struct AudioDevice {
  std::string name;
  std::string description;
};

struct BufferSizeRange {
  uint32_t min_frames = 0;
  uint32_t max_frames = 0;
};

struct InputConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  std::optional<BufferSizeRange> buffer_size;  // none when the device states no range
  SampleFormat format = SampleFormat::F32;
};

struct InputConfigRange {
  uint16_t channels = 1;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  std::optional<BufferSizeRange> buffer_size;
  SampleFormat format = SampleFormat::F32;
};

// F32 before I16 before I32 before everything else.
int sample_format_rank(SampleFormat f);

// The pure choice: among the ranges that hold the default rate, the best-ranked format (the
// earlier range on a tie); the default itself when none does or the ranges are unknown.
InputConfig pick_input_config(const InputConfig& default_config,
                              const std::optional<std::vector<InputConfigRange>>& ranges);

// Asks the audio server for the device's default configuration and what it supports.
Result<InputConfig> choose_input_config(const AudioDevice& device);

// Whether an open error means the system refuses access to the microphone.
bool is_permission_denied_error(std::string_view text);

}  // namespace orvak::audio_toolkit::audio
