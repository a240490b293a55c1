#include "notetaker/capture/channel_writer.h"

#include <limits>

#include "log/log.h"
#include "notetaker/capture/capture_types.h"

namespace orvak::notetaker::capture {

Result<ChannelWriter> ChannelWriter::create(const std::filesystem::path& path, uint32_t sample_rate,
                                            std::shared_ptr<const CaptureClock> clock,
                                            std::shared_ptr<LiveBuffer> live, uint64_t max_file_samples) {
  live->sample_rate.store(sample_rate);
  auto wav = FloatWavWriter::create(path, sample_rate, max_file_samples);
  if (!wav) return fail(wav.error());
  return ChannelWriter(std::move(wav.value()), std::move(clock), std::move(live), sample_rate);
}

uint64_t ChannelWriter::expected_samples() const {
  const auto d = clock_->elapsed();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const double x = static_cast<double>(sample_rate_) *
                   (static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1'000'000'000.0);
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

// The file's size limit ends what it stores, not the track: the writer keeps counting on the
// clock and the live transcript still gets the audio.
void ChannelWriter::note_full() {
  if (warned_full_ || !wav_.full()) return;
  warned_full_ = true;
  log::warn(kLogTarget, "Notetaker: {} reached the WAV size limit; later audio is not saved in it",
            wav_.path().filename().string());
}

Status<> ChannelWriter::write_zeros(uint64_t count) {
  if (auto st = wav_.append_zeros(count); !st) return st;
  note_full();
  live_->push_silence(static_cast<size_t>(count));
  samples_written_ += count;
  return done;
}

Status<> ChannelWriter::write(std::span<const float> samples) {
  const uint64_t n = samples.size();
  const uint64_t expected = expected_samples();
  if (samples_written_ + n + sample_rate_ / 2 < expected) {
    if (auto st = write_zeros(expected - samples_written_ - n); !st) return st;
  }
  if (auto st = wav_.append(samples); !st) return st;
  note_full();
  live_->append(samples);
  samples_written_ += n;
  return done;
}

Status<> ChannelWriter::pad_to_clock() {
  const uint64_t expected = expected_samples();
  if (samples_written_ + sample_rate_ / 2 < expected) return write_zeros(expected - samples_written_);
  return done;
}

Status<> ChannelWriter::finish() {
  if (auto st = pad_to_clock(); !st) {
    (void)wav_.finish();
    return st;
  }
  return wav_.finish();
}

}  // namespace orvak::notetaker::capture
