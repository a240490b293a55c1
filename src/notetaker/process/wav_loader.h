#pragma once
// Reading a recorded meeting track for the full-pass transcription: any WAV layout (integer
// or float samples, any channel count and rate) to mono 32-bit float at 16 kHz.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "utils/result.h"

namespace orvak::notetaker::process {

// Errors are the WAV reader's texts. A file whose header gives a sample rate of 0 is refused.
Result<std::vector<float>> load_wav_resampled_16k(const std::filesystem::path& path);

// The same samples in pieces, in order, as the file is read: a track of any length costs a
// block of its bytes and of its samples, not the track. The pieces together are exactly what
// load_wav_resampled_16k returns. Fails with the reader's text (pieces given until then stay
// given).
inline constexpr std::size_t kReadFrames = 65536;
Status<> read_wav_16k(const std::filesystem::path& path, const std::function<void(std::span<const float>)>& sink);

namespace wav {

struct WavData {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  bool is_float = false;
  std::vector<float> samples;  // interleaved, scaled to -1..1 for integer formats
};

// What the header says: the format and where the samples begin.
struct WavHeader {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  bool is_float = false;
  uint64_t data_offset = 0;  // the first byte of the samples
  uint32_t data_size = 0;    // as stated (0 in a track that was never finished)
};

// The header alone, by the same rules as read_wav (a readable, supported format): what "the
// file opens as WAV" means without reading its samples.
Result<WavHeader> read_wav_header(const std::filesystem::path& path);

// The reader on its own: RIFF/WAVE with a "fmt " chunk (PCM, IEEE float or extensible) and a
// "data" chunk. Reads no byte past the data chunk or the end of the file; a data chunk that
// ends inside a sample is an error, one that ends inside a group of channels is not.
Result<WavData> read_wav(const std::filesystem::path& path);

// Mean of each group of `channels` samples; a last short group is averaged over what it has.
std::vector<float> mix_down(std::vector<float> interleaved, uint16_t channels);

}  // namespace wav
}  // namespace orvak::notetaker::process
