/*
 * Turns input chunks of varying size into equal frames. push gathers them in in_buf_ until a block
 * is full, convert_block runs the block through soxr, and feed_pending cuts the output into frames
 * for the callback. Input already at 16 kHz goes straight to feed_pending. A flush leaves the
 * totals and the converter's state in place, so reset must come before the next recording.
 */
#include "audio_toolkit/audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvak::audio_toolkit::audio {

namespace {
// Rounds to the nearest sample: 40 µs is 0.64 samples and gives 1, 30 µs is 0.48 and gives 0.
uint64_t frame_samples_for(std::chrono::nanoseconds d) {
  double seconds = static_cast<double>(d.count()) / 1e9;
  double n = std::round(seconds * static_cast<double>(kTargetRate));  // half away from zero
  if (!(n > 0)) return 0;
  if (n >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(n);
}
}  // namespace

Result<FrameResampler> FrameResampler::create(uint32_t in_rate, std::chrono::nanoseconds frame_duration) {
  FrameResampler r;
  r.frame_samples_ = frame_samples_for(frame_duration);
  // feed_pending needs a non-zero length: with 0 it would have no room, consume nothing and loop
  // forever.
  if (r.frame_samples_ == 0) return fail("frame duration too short");
  r.in_rate_ = in_rate;
  if (in_rate != kTargetRate) {
    if (in_rate == 0) return fail("Failed to create resampler");
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    r.resampler_ = soxr_create(in_rate, kTargetRate, 1, &err, &io, &q, nullptr);
    if (err || !r.resampler_) return fail("Failed to create resampler");
    // Room for one block's output with margin: the converter may release held-back samples.
    r.out_buf_.resize(kChunkIn * kTargetRate / in_rate + 2 * kChunkIn);
  }
  r.in_buf_.reserve(kChunkIn);
  // The cap keeps a very long frame from claiming its memory up front; pending_ still grows as
  // needed.
  r.pending_.reserve(static_cast<size_t>(std::min<uint64_t>(r.frame_samples_, 1 << 20)));
  return r;
}

FrameResampler::FrameResampler(FrameResampler&& o) noexcept { *this = std::move(o); }

FrameResampler& FrameResampler::operator=(FrameResampler&& o) noexcept {
  if (this == &o) return *this;
  if (resampler_) soxr_delete(resampler_);
  in_buf_ = std::move(o.in_buf_);
  pending_ = std::move(o.pending_);
  out_buf_ = std::move(o.out_buf_);
  // Leaves the source without a converter, so only one destructor deletes it.
  resampler_ = std::exchange(o.resampler_, nullptr);
  frame_samples_ = o.frame_samples_;
  in_rate_ = o.in_rate_;
  in_total_ = o.in_total_;
  out_total_ = o.out_total_;
  return *this;
}

FrameResampler::~FrameResampler() {
  if (resampler_) soxr_delete(resampler_);
}

// With 480-sample frames, two pieces of 341 samples give one frame: 139 of the second complete it
// and 202 wait in pending_. The emitted span points into pending_, which is cleared right after,
// so a receiver must copy what it keeps.
void FrameResampler::feed_pending(std::span<const float> samples, const Emit& emit) {
  while (!samples.empty()) {
    size_t room = static_cast<size_t>(frame_samples_ - pending_.size());
    size_t n = std::min(room, samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + n);
    samples = samples.subspan(n);
    if (pending_.size() == frame_samples_) {
      emit(pending_);
      pending_.clear();
    }
  }
}

// Converts in_buf_ as one block (zero-padded when partial) and feeds at most `limit` samples
// of the output into the frames.
void FrameResampler::convert_block(bool partial, const Emit& emit, uint64_t limit) {
  if (partial) in_buf_.resize(kChunkIn, 0.0f);
  size_t idone = 0, odone = 0;
  soxr_error_t err = soxr_process(resampler_, in_buf_.data(), kChunkIn, &idone, out_buf_.data(), out_buf_.size(), &odone);
  // Cleared even when the conversion failed: a full in_buf_ would leave push no room and its loop
  // would never end.
  in_buf_.clear();
  if (err) return;  // the block yields nothing
  size_t take = static_cast<size_t>(std::min<uint64_t>(odone, limit));
  out_total_ += take;
  feed_pending(std::span<const float>(out_buf_.data(), take), emit);
}

void FrameResampler::push(std::span<const float> input, const Emit& emit) {
  if (!resampler_) {
    feed_pending(input, emit);
    return;
  }
  in_total_ += input.size();
  while (!input.empty()) {
    size_t n = std::min(kChunkIn - in_buf_.size(), input.size());
    in_buf_.insert(in_buf_.end(), input.begin(), input.begin() + n);
    input = input.subspan(n);
    if (in_buf_.size() == kChunkIn) convert_block(false, emit, std::numeric_limits<uint64_t>::max());
  }
}

void FrameResampler::flush(const Emit& emit) {
  if (resampler_) {
    if (!in_buf_.empty()) convert_block(true, emit, std::numeric_limits<uint64_t>::max());
    if (in_total_ > 0) {
      uint64_t expected = in_total_ * kTargetRate / in_rate_ + output_delay();
      // Blocks of zeros push out what the converter still holds, until the output matches the
      // input's length: 48,000 samples at 48 kHz make 16,000. The limit cuts off surplus silence,
      // and eight rounds bound the loop if conversion fails.
      for (int i = 0; i < 8 && out_total_ < expected; ++i) {
        convert_block(true, emit, expected - out_total_);
      }
    }
  }
  if (!pending_.empty()) {
    pending_.resize(static_cast<size_t>(frame_samples_), 0.0f);
    emit(pending_);
    pending_.clear();
  }
}

void FrameResampler::reset() {
  in_buf_.clear();
  pending_.clear();
  in_total_ = 0;
  out_total_ = 0;
  // Drops audio held inside the converter, which would otherwise run into the next recording.
  if (resampler_) soxr_clear(resampler_);
}

}  // namespace orvak::audio_toolkit::audio
