#pragma once
// A wait-free single-producer single-consumer ring of float samples. The capture callback is
// the producer, the recorder worker the consumer; neither ever waits for the other.
//
// Positions run over 0 .. 2*capacity-1 so that a full ring and an empty one differ without a
// spare slot. Each side publishes its position with release and reads the other's with
// acquire before touching the slots. The shared block lives as long as either side holds it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace orvak::audio_toolkit::audio {

namespace detail {
struct RingShared {
  explicit RingShared(size_t cap) : slots(cap), capacity(cap) {}
  alignas(64) std::atomic<size_t> read{0};
  alignas(64) std::atomic<size_t> write{0};
  alignas(64) std::vector<float> slots;
  size_t capacity;

  size_t fill(size_t w, size_t r) const { return w >= r ? w - r : w + 2 * capacity - r; }
  size_t advance(size_t pos, size_t n) const {
    pos += n;
    return pos >= 2 * capacity ? pos - 2 * capacity : pos;
  }
  size_t slot(size_t pos) const { return pos >= capacity ? pos - capacity : pos; }
  // Up to two contiguous pieces of storage covering n slots from pos.
  std::pair<std::span<float>, std::span<float>> pieces(size_t pos, size_t n) {
    size_t s = slot(pos);
    size_t first = std::min(n, capacity - s);
    return {std::span<float>(slots.data() + s, first), std::span<float>(slots.data(), n - first)};
  }
};
}  // namespace detail

class RingProducer {
public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<detail::RingShared> s) : s_(std::move(s)) {}

  size_t capacity() const { return s_->capacity; }
  size_t free_slots() const {
    size_t r = s_->read.load(std::memory_order_acquire);
    return s_->capacity - s_->fill(pos_, r);
  }
  // The storage for the next n slots (n <= free_slots()); fill it, then commit(n).
  std::pair<std::span<float>, std::span<float>> reserve(size_t n) { return s_->pieces(pos_, n); }
  void commit(size_t n) {
    pos_ = s_->advance(pos_, n);
    s_->write.store(pos_, std::memory_order_release);
  }
  // Writes as many samples as fit; returns how many.
  size_t push(std::span<const float> in) {
    size_t n = std::min(in.size(), free_slots());
    auto [a, b] = reserve(n);
    std::copy_n(in.begin(), a.size(), a.begin());
    std::copy_n(in.begin() + a.size(), b.size(), b.begin());
    commit(n);
    return n;
  }

private:
  std::shared_ptr<detail::RingShared> s_;
  size_t pos_ = 0;
};

class RingConsumer {
public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<detail::RingShared> s) : s_(std::move(s)) {}

  size_t capacity() const { return s_->capacity; }
  size_t available() const {
    size_t w = s_->write.load(std::memory_order_acquire);
    return s_->fill(w, pos_);
  }
  // The next n readable samples (n <= available()) as up to two pieces; then release(n).
  std::pair<std::span<const float>, std::span<const float>> peek(size_t n) {
    auto [a, b] = s_->pieces(pos_, n);
    return {a, b};
  }
  void release(size_t n) {
    pos_ = s_->advance(pos_, n);
    s_->read.store(pos_, std::memory_order_release);
  }

private:
  std::shared_ptr<detail::RingShared> s_;
  size_t pos_ = 0;
};

// A fresh ring of the given capacity. Every slot is written once here (a zero pass that the
// consumer takes at once), so the capture callback never touches untouched memory.
inline std::pair<RingProducer, RingConsumer> make_audio_ring(size_t capacity) {
  auto shared = std::make_shared<detail::RingShared>(capacity);
  RingProducer p(shared);
  RingConsumer c(shared);
  auto [a, b] = p.reserve(p.free_slots());
  std::fill(a.begin(), a.end(), 0.0f);
  std::fill(b.begin(), b.end(), 0.0f);
  p.commit(a.size() + b.size());
  c.release(c.available());
  return {std::move(p), std::move(c)};
}

}  // namespace orvak::audio_toolkit::audio
