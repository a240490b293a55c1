#include "notetaker/capture/channel_writer.h"

#include <algorithm>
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

namespace {
// How far a stamped chunk may lie past the track's end before zeros fill the gap: more than
// the jitter of the stream's timing (a few ms, 20 at most on a loaded machine), less than an
// offset a listener notices between the two tracks.
constexpr auto kStampedGap = std::chrono::milliseconds(50);
}  // namespace

uint64_t ChannelWriter::expected_samples() const { return samples_in(clock_->elapsed()); }

uint64_t ChannelWriter::samples_in(std::chrono::nanoseconds d) const {
  if (d.count() <= 0) return 0;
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
  tail_fill_ += count;
  return done;
}

// Zeros that stood in for a device that seemed silent, while its chunks were only late (a busy
// machine holds them back on their way): the chunks take their place, so the track keeps the
// recording's length instead of running ahead by the fill.
Status<> ChannelWriter::take_back_fill(uint64_t at) {
  if (tail_fill_ == 0 || at >= samples_written_ || wav_.full()) return done;
  const uint64_t back = std::min(samples_written_ - at, tail_fill_);
  if (auto st = wav_.drop_last(back); !st) return st;
  samples_written_ -= back;
  tail_fill_ -= back;
  return done;
}

Status<> ChannelWriter::write(std::span<const float> samples, std::optional<CaptureClock::Instant> captured_at) {
  if (captured_at) return write_stamped(samples, *captured_at);
  const uint64_t expected = expected_samples();
  const uint64_t at = expected > samples.size() ? expected - samples.size() : 0;
  if (at > samples_written_ + sample_rate_ / 2) {
    if (auto st = write_zeros(at - samples_written_); !st) return st;
  }
  return append(samples);
}

Status<> ChannelWriter::write_stamped(std::span<const float> samples, CaptureClock::Instant captured_at) {
  auto position = clock_->position_of(captured_at);
  if (!position) return done;  // captured while paused
  if (position->count() < 0) {
    // Captured before the recording started (a device's backlog): only what follows the
    // start belongs to it.
    const uint64_t early = samples_in(-*position);
    if (early >= samples.size()) return done;
    samples = samples.subspan(early);
    position = std::chrono::nanoseconds(0);
  }
  const uint64_t at = samples_in(*position);  // where the first sample belongs on the clock
  // Where the chunk lies from the end of the track's real samples: zero fill after them stood
  // in for a device that seemed silent and gives way to its chunks.
  const uint64_t real_end = samples_written_ - tail_fill_;
  const double lag = static_cast<double>(at) - static_cast<double>(real_end);
  // A gap is measured from where the device's chunks have been lying, never from further
  // ahead than the track's end: a stamp that is only late does not put zeros into the words.
  const bool continues =
      stamped_ && lag <= std::max(follower_.smoothed_lag(), 0.0) + static_cast<double>(samples_in(kStampedGap));
  if (!continues) {
    // The track's first chunk, or one after a gap the device left: it goes where it was
    // captured exactly.
    if (at > samples_written_) {
      if (auto st = write_zeros(at - samples_written_); !st) return st;
    } else if (auto st = take_back_fill(at); !st) {
      return st;
    }
    if (samples.empty()) return done;
    follower_.restart();
    stamped_ = true;
    return append(samples);
  }
  if (samples.empty()) return done;
  if (auto st = take_back_fill(real_end); !st) return st;
  // Measured from the track's end as it is now: fill that a full file cannot take back stays.
  return append(follower_.follow(samples, static_cast<double>(at) - static_cast<double>(samples_written_)));
}

Status<> ChannelWriter::append(std::span<const float> samples) {
  if (auto st = wav_.append(samples); !st) return st;
  note_full();
  live_->append(samples);
  samples_written_ += samples.size();
  if (!samples.empty()) tail_fill_ = 0;
  return done;
}

Status<> ChannelWriter::pad_to_clock() {
  const uint64_t expected = expected_samples();
  if (samples_written_ + sample_rate_ / 2 <= expected) return write_zeros(expected - samples_written_);
  return done;
}

Status<> ChannelWriter::keep_in_step() {
  const uint64_t expected = expected_samples();
  const uint64_t margin = sample_rate_ / 2;
  if (samples_written_ + 2 * margin < expected) return write_zeros(expected - margin - samples_written_);
  return done;
}

// How far the track's device was off the clock, for a recording whose tracks sound wrong.
void ChannelWriter::note_corrections() const {
  if (follower_.inserted() == 0 && follower_.dropped() == 0) return;
  log::info(kLogTarget, "Notetaker: {} kept on the recording clock: {} samples inserted, {} dropped",
            wav_.path().filename().string(), follower_.inserted(), follower_.dropped());
}

Status<> ChannelWriter::finish() {
  note_corrections();
  if (auto st = pad_to_clock(); !st) {
    (void)wav_.finish();
    return st;
  }
  return wav_.finish();
}

Status<> ChannelWriter::finish(std::chrono::nanoseconds end) {
  note_corrections();
  const uint64_t target = samples_in(end);
  Status<> st = samples_written_ + sample_rate_ / 2 <= target ? write_zeros(target - samples_written_)
                                                               : take_back_fill(target);
  if (!st) {
    (void)wav_.finish();
    return st;
  }
  return wav_.finish();
}

}  // namespace orvak::notetaker::capture
