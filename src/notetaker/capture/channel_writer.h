#pragma once
// One track's writer: appends the track's samples to its file and to its live buffer, and
// fills the track with zeros where its device delivered nothing, so both tracks stay aligned
// to the recording clock. A chunk that says when it was captured goes where that instant lies
// on the clock: the track's first chunk exactly so, and one that lies more than 50 ms past
// where the track's earlier chunks put it (a device that stopped delivering) after zeros up
// to that instant. Chunks that continue the track follow on; a device whose clock runs off
// the system's is kept on the clock by single samples inserted or dropped, spread out
// (ClockFollower), so it neither puts silence into the words nor runs past the recording.
// Zeros at the end of the track that a stamped chunk turns out to cover (it was late, not
// missing) give way to it. A chunk that does not say when it was captured is taken to end at
// the clock when it is written (zeros only when more than half a second is missing).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "notetaker/capture/capture_clock.h"
#include "notetaker/capture/clock_follower.h"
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

  // `captured_at`: when the first sample was captured (monotonic time).
  Status<> write(std::span<const float> samples,
                 std::optional<CaptureClock::Instant> captured_at = std::nullopt);
  // Zeros up to the clock when the track is half a second or more behind it (as far as
  // keep_in_step holds a silent track back).
  Status<> pad_to_clock();
  // For a device that may deliver nothing at all: when the track is more than a second behind
  // the clock, zeros up to half a second behind it. The half second is left for chunks that
  // were captured but have not reached the writer yet (a busy machine), which then still find
  // their place.
  Status<> keep_in_step();
  // Pads to the clock and finishes the file; the writer is spent afterwards.
  Status<> finish();
  // As finish(), with the recording's end `end` on the clock in place of the clock's time now
  // (zeros up to it from half a second short; fill past it taken back): both tracks of a
  // recording finish at the one end, however long finishing the first one took.
  Status<> finish(std::chrono::nanoseconds end);

  // The samples the clock expects by now.
  uint64_t expected_samples() const;
  uint64_t samples_written() const { return samples_written_; }
  uint32_t sample_rate() const { return sample_rate_; }
  bool disk_full() const { return wav_.disk_full(); }

private:
  ChannelWriter(FloatWavWriter wav, std::shared_ptr<const CaptureClock> clock, std::shared_ptr<LiveBuffer> live,
                uint32_t sample_rate)
      : wav_(std::move(wav)),
        clock_(std::move(clock)),
        live_(std::move(live)),
        sample_rate_(sample_rate),
        follower_(sample_rate) {}
  Status<> write_stamped(std::span<const float> samples, CaptureClock::Instant captured_at);
  Status<> append(std::span<const float> samples);
  Status<> write_zeros(uint64_t count);
  Status<> take_back_fill(uint64_t at);
  uint64_t samples_in(std::chrono::nanoseconds d) const;
  void note_full();
  void note_corrections() const;

  FloatWavWriter wav_;
  std::shared_ptr<const CaptureClock> clock_;
  std::shared_ptr<LiveBuffer> live_;
  uint64_t samples_written_ = 0;  // the track's length on the clock, real samples and zero fill
  uint64_t tail_fill_ = 0;        // zero fill at the end of the track, after its last real sample
  uint32_t sample_rate_ = 0;
  bool warned_full_ = false;
  bool stamped_ = false;  // a stamped chunk's samples are on the track
  ClockFollower follower_;
};

}  // namespace orvak::notetaker::capture
