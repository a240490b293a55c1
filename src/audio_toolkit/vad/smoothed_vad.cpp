/*
 * Copies each incoming frame into a bounded queue, asks the wrapped detector about it, and lets
 * two counters decide whether it is passed on. open_run starts a run by joining the queued frames;
 * later frames are returned singly until the hangover is spent. Sample buffers circulate between
 * the queue and a spare list.
 */
#include "audio_toolkit/vad/smoothed_vad.h"

namespace orvak::audio_toolkit::vad {

SmoothedVad::SmoothedVad(std::unique_ptr<VoiceActivityDetector> inner, size_t prefill, size_t hangover, size_t onset)
    : inner_(std::move(inner)), prefill_(prefill), hangover_(hangover), onset_(onset) {}

Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  Held entry;
  if (!spare_.empty()) {
    entry = std::move(spare_.back());
    spare_.pop_back();
  }
  entry.samples.assign(frame.begin(), frame.end());
  // A recycled entry still carries the flags of its earlier frame.
  entry.emitted = false;
  entry.voiced = false;
  window_.push_back(std::move(entry));
  // Trimming after the push keeps the newest frame even when prefill_ is 0; with 15 the queue
  // holds 16.
  while (window_.size() > prefill_ + 1) {
    spare_.push_back(std::move(window_.front()));
    window_.pop_front();
  }

  auto voiced = inner_->is_voice(frame);
  // On failure the frame stays queued as unvoiced, and the counters and run state are unchanged.
  if (!voiced) return fail(voiced.error());
  Held& newest = window_.back();
  newest.voiced = *voiced;

  if (in_speech_) {
    if (*voiced) {
      hangover_counter_ = hangover_;
    } else if (hangover_counter_ == 0) {
      // With a hangover of 2, two unvoiced frames still pass as speech and the third ends the run
      // here.
      in_speech_ = false;
      return VadFrame::noise();
    } else {
      --hangover_counter_;
    }
    newest.emitted = true;
    return VadFrame::speech(newest.samples);
  }

  if (!*voiced) {
    onset_counter_ = 0;
    return VadFrame::noise();
  }
  // An onset of 2 opens on the second voiced frame in a row; 0 and 1 both open on the first.
  if (++onset_counter_ < onset_) return VadFrame::noise();
  return open_run();
}

// The held frames that were not handed out yet, oldest first. Frames already handed out in
// the hangover of an earlier run stay out: giving them again would repeat their audio in the
// recording.
VadFrame SmoothedVad::open_run() {
  in_speech_ = true;
  hangover_counter_ = hangover_;
  onset_counter_ = 0;
  preroll_.clear();
  for (Held& h : window_) {
    if (h.emitted) continue;
    preroll_.insert(preroll_.end(), h.samples.begin(), h.samples.end());
    h.emitted = true;
  }
  return VadFrame::speech(preroll_);
}

// Advances the queue and counters as push_frame does, so passing one frame to both would count it
// twice.
Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  auto r = push_frame(frame);
  if (!r) return fail(r.error());
  return r->kind == VadFrame::Kind::speech;
}

std::optional<VadStats> SmoothedVad::stats() const {
  VadStats s;
  // Walks back from the newest frame and stops at the last one handed out.
  for (auto it = window_.rbegin(); it != window_.rend() && !it->emitted; ++it) {
    ++s.withheld_frames;
    if (it->voiced) ++s.withheld_voiced_frames;
  }
  s.onset_counter = onset_counter_;
  s.hangover_counter = hangover_counter_;
  s.in_speech = in_speech_;
  return s;
}

void SmoothedVad::reset() {
  inner_->reset();
  while (!window_.empty()) {
    spare_.push_back(std::move(window_.front()));
    window_.pop_front();
  }
  preroll_.clear();
  hangover_counter_ = 0;
  onset_counter_ = 0;
  in_speech_ = false;
}

}  // namespace orvak::audio_toolkit::vad
