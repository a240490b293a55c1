#pragma once
// One track's writer: appends the track's samples to its file and to its live buffer, and
// fills the track with zeros whenever it falls more than half a second behind the recording
// clock (a device that delivers nothing, or late), so both tracks stay aligned to the clock.
// A track is never shortened: one whose device runs fast stays ahead.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "notetaker/capture/capture_clock.h"
#include "notetaker/capture/float_wav_writer.h"
#include "notetaker/capture/live_buffer.h"
#include "utils/result.h"

namespace orvak::notetaker::capture {

class ChannelWriter {
public:
  // Sets the live buffer's rate, then creates the file.
  static Result<ChannelWriter> create(const std::filesystem::path& path, uint32_t sample_rate,
                                      std::shared_ptr<const CaptureClock> clock, std::shared_ptr<LiveBuffer> live,
                                      uint64_t max_file_samples = kWavMaxSamples);

  Status<> write(std::span<const float> samples);
  Status<> pad_to_clock();
  // Pads to the clock and finishes the file; the writer is spent afterwards.
  Status<> finish();

  // The samples the clock expects by now.
  uint64_t expected_samples() const;
  uint64_t samples_written() const { return samples_written_; }
  uint32_t sample_rate() const { return sample_rate_; }
  bool disk_full() const { return wav_.disk_full(); }

private:
  ChannelWriter(FloatWavWriter wav, std::shared_ptr<const CaptureClock> clock, std::shared_ptr<LiveBuffer> live,
                uint32_t sample_rate)
      : wav_(std::move(wav)), clock_(std::move(clock)), live_(std::move(live)), sample_rate_(sample_rate) {}
  Status<> write_zeros(uint64_t count);
  void note_full();

  FloatWavWriter wav_;
  std::shared_ptr<const CaptureClock> clock_;
  std::shared_ptr<LiveBuffer> live_;
  uint64_t samples_written_ = 0;  // the track's length on the clock, real samples and zero fill
  uint32_t sample_rate_ = 0;
  bool warned_full_ = false;
};

}  // namespace orvak::notetaker::capture
