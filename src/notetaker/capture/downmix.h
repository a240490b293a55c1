#pragma once
// The data callback's conversion: one device buffer of interleaved samples in the device's
// format to mono 32-bit float, each group of channels averaged.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_toolkit/audio/sample_format.h"

namespace orvak::notetaker::capture {

namespace audio = ::orvak::audio_toolkit::audio;

// The formats a capture stream may deliver.
bool is_capture_format(audio::SampleFormat format);

// `bytes` holds whole samples of `format`; a last group shorter than `channels` (0 counts as
// 1) is averaged over what it has. Formats other than is_capture_format give nothing.
std::vector<float> downmix_to_mono(audio::SampleFormat format, uint16_t channels, const void* data, size_t bytes);

}  // namespace orvak::notetaker::capture
