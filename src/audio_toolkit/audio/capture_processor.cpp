/*
 * Turns captured chunks into a recording. A chunk that is not discarded feeds the level meter and
 * then the resampler, which hands its frames back through emit_ to push_frame; what passes the
 * detector there is appended to the samples and given to the sample callback.
 */
#include "audio_toolkit/audio/capture_processor.h"

#include <fmt/format.h>

#include "audio_toolkit/audio/log_target.h"
#include "log/log.h"
#include "utils/duration_text.h"

namespace orvak::audio_toolkit::audio {

namespace {

std::string since(std::chrono::steady_clock::time_point t) { return duration_text(std::chrono::steady_clock::now() - t); }
}  // namespace

CaptureProcessor::CaptureProcessor(FrameResampler resampler, uint32_t rate)
    : frame_resampler(std::move(resampler)),
      stream_started_at(std::chrono::steady_clock::now()),
      meter(rate),
      sample_rate(rate),
      emit_([this](std::span<const float> frame) { push_frame(frame); }) {}

void CaptureProcessor::process_chunk(bool discard, std::span<const float> chunk) {
  double chunk_ms = static_cast<double>(chunk.size()) * 1000.0 / static_cast<double>(sample_rate);
  if (!first_chunk_logged) {
    first_chunk_logged = true;
    log::debug(kLogTarget, "first audio samples arrived {} after stream start ({:.1f}ms drained)",
               since(stream_started_at), chunk_ms);
  }
  // A discarded chunk leaves the start request and the notification pending for the first chunk
  // that is kept.
  if (discard) return;
  if (auto level = meter.push(chunk); level && setup.level_callback && *setup.level_callback) (*setup.level_callback)(*level);
  frame_resampler.push(chunk, emit_);
  if (auto requested = std::exchange(start_requested_at, std::nullopt)) {
    log::debug(kLogTarget, "first captured samples ({:.1f}ms) processed {} after Cmd::Start", chunk_ms, since(*requested));
  }
  // Sent after the chunk went through the resampler, then cleared so that later chunks do not send
  // again.
  if (first_samples_tx) {
    first_samples_tx.send(Unit{});
    first_samples_tx.reset();
  }
}

void CaptureProcessor::keep(std::span<const float> s) {
  samples.insert(samples.end(), s.begin(), s.end());
  if (setup.sample_callback && *setup.sample_callback) (*setup.sample_callback)(s);
}

void CaptureProcessor::push_frame(std::span<const float> frame) {
  if (gating_mode != 0 && setup.vad) {
    // Held until the return, so the sample callback also runs under the detector's mutex.
    std::lock_guard lock(setup.vad->mutex);
    auto verdict = setup.vad->detector->push_frame(frame);
    if (!verdict) {
      keep(frame);  // a detector failure never loses audio
    } else if (verdict->kind == vad::VadFrame::Kind::speech) {
      // Keeps the samples of the verdict, not the frame passed in; any other kind of verdict adds
      // nothing.
      keep(verdict->samples);
    }
    return;
  }
  keep(frame);
}

}  // namespace orvak::audio_toolkit::audio
