/*
 * Hands samples over through one mutex-guarded vector: capture adds sound or zeros at its end, and
 * a take swaps it for an empty one, so samples leave in order and only once.
 */
#include "notetaker/capture/live_buffer.h"

namespace orvak::notetaker::capture {

void LiveBuffer::append(std::span<const float> samples) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void LiveBuffer::push_silence(size_t n) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  samples_.resize(samples_.size() + n, 0.0f);
}

std::vector<float> LiveBuffer::take() {
  std::vector<float> out;
  std::lock_guard lock(mutex_);
  out.swap(samples_);
  return out;
}

void LiveBuffer::disable() {
  enabled.store(false);
  (void)take();
}

}  // namespace orvak::notetaker::capture
