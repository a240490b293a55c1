#pragma once
// Dictation recordings as 16 kHz mono 16-bit PCM WAV files, written and then read back to prove
// that every sample arrived.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::audio_toolkit::audio {

// x * 32767, saturated to the 16-bit range, truncated toward zero; NaN becomes 0.
int16_t float_to_pcm16(float x);

// Reads a recording's header back: it must be 16 kHz mono 16-bit PCM and announce exactly
// `expected_samples` samples.
Status<> verify_wav(const std::filesystem::path& path, uint64_t expected_samples);

// What a WAV file's header says; the samples are not read.
struct WavInfo {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;         // bits per sample; 0 for a compressed or unknown format
  bool is_float = false;
  std::uint64_t frames = 0;       // samples per channel in the data chunk
};
Result<WavInfo> read_wav_info(const std::filesystem::path& path);

// A recording's length from its header alone: frames * 1000 / sample rate, the fraction
// dropped; 0 when the file cannot be read as a WAV file or declares no rate or no channels.
std::uint64_t wav_duration_ms(const std::filesystem::path& path);

// The most samples one transcription of a file takes: an hour at 16 kHz. The samples are held
// as 32-bit floats and copied once more into the engine worker's request, so an hour costs
// some 460 MB at its peak; the worker's own limit (279 minutes) would cost 2.1 GB.
inline constexpr std::uint64_t kMaxWavSamples = 57'600'000;

// Every sample of a WAV file of 8- or 16-bit integer PCM, in file order (channels stay
// interleaved, the rate is not looked at), each stored 16-bit value divided by 32767; 8-bit
// samples come as the stored byte minus 128. Float and wider samples are refused rather than
// converted, and so is a data chunk that ends early. A file of more than kMaxWavSamples samples
// (all channels counted) is refused before its samples are read: "too long for one
// transcription: M minutes (limit 60 minutes)", M counting 16 kHz minutes.
Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path);

// Writes the samples to a new file at `path` and verifies the sample count read back. The file
// is never overwritten: when the name is taken, "-1", "-2", ... is added before the extension.
// Returns the path actually written.
Result<std::filesystem::path> save_wav_and_verify(const std::filesystem::path& path, std::vector<float> samples);

// Removes from `folder` the temporary files of saves that were cut short (the process ended
// while writing); only for a folder no save is writing into at the time.
void remove_cut_wav_saves(const std::filesystem::path& folder);

}  // namespace orvak::audio_toolkit::audio
