#pragma once
// Dictation recordings as 16 kHz mono 16-bit PCM WAV files, written and then read back to prove
// that every sample arrived.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "utils/result.h"

namespace orvak::audio {

// x * 32767, saturated to the 16-bit range, truncated toward zero; NaN becomes 0.
int16_t float_to_pcm16(float x);

// Reads a recording's header back: it must be 16 kHz mono 16-bit PCM and announce exactly
// `expected_samples` samples.
Status<> verify_wav(const std::filesystem::path& path, uint64_t expected_samples);

// Writes the samples to a new file at `path` and verifies the sample count read back. The file
// is never overwritten: when the name is taken, "-1", "-2", ... is added before the extension.
// Returns the path actually written.
Result<std::filesystem::path> save_wav_and_verify(const std::filesystem::path& path, std::vector<float> samples);

}  // namespace orvak::audio
