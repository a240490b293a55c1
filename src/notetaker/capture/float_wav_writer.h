#pragma once
// A meeting track file: one channel of 32-bit float samples after a 68-byte
// WAVE_FORMAT_EXTENSIBLE header whose sizes stay 0 until the track is finished. The file is
// written in place as the meeting records (a recording cut short by a crash can still be
// recovered from it) and only readable by the user.
//
// WAV sizes are 32-bit: once a track holds the most samples that fit, later samples are not
// stored (`full()` turns true) and the finished file keeps correct sizes. A write that fails
// (a full disk) cuts the file back to its last whole sample, so that what was written stays a
// valid track once finished.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "utils/result.h"

namespace orvak::notetaker::capture {

inline constexpr size_t kWavHeaderBytes = 68;
// 60 + data bytes must fit the 32-bit RIFF size.
inline constexpr uint64_t kWavMaxSamples = (0xFFFFFFFFull - 60) / 4;

class FloatWavWriter {
public:
  // Creates (or replaces) the file and writes the header.
  static Result<FloatWavWriter> create(const std::filesystem::path& path, uint32_t sample_rate,
                                       uint64_t max_samples = kWavMaxSamples);
  FloatWavWriter(FloatWavWriter&&) noexcept;
  FloatWavWriter& operator=(FloatWavWriter&&) noexcept;
  ~FloatWavWriter();  // closes without finishing the header

  Status<> append(std::span<const float> samples);
  Status<> append_zeros(uint64_t count);
  // Takes the last `count` samples off the track again (all of it when it holds fewer).
  Status<> drop_last(uint64_t count);
  // Writes out what is buffered, then the sizes into the header, and closes the file.
  Status<> finish();

  uint64_t samples_stored() const { return stored_; }
  bool full() const { return stored_ >= max_samples_; }
  const std::filesystem::path& path() const { return path_; }
  // A write failed because the disk (or the user's quota) is full.
  bool disk_full() const { return disk_full_; }

  // The header of a finished track of `data_bytes` bytes of samples; without a size, the
  // header of a track still recording (both sizes 0).
  static std::vector<uint8_t> header(uint32_t sample_rate, std::optional<uint32_t> data_bytes);

private:
  FloatWavWriter() = default;
  Status<> flush();
  void close();
  std::filesystem::path path_;
  int fd_ = -1;
  uint64_t max_samples_ = kWavMaxSamples;
  uint64_t stored_ = 0;   // samples written or buffered
  uint64_t written_ = 0;  // samples in the file
  bool disk_full_ = false;
  uint32_t sample_rate_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace orvak::notetaker::capture
