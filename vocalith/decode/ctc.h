#pragma once
// Greedy CTC decoding of per-frame token scores.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vocalith::decode {

// A [batch, frames, vocabulary] view of f32 scores, read through its strides (in elements),
// so a model output can be decoded in place whatever its memory order.
struct CtcScores {
  const float* data = nullptr;
  std::array<size_t, 3> shape{};
  std::array<ptrdiff_t, 3> strides{};

  // A contiguous row-major [batch, frames, vocabulary] array.
  static CtcScores row_major(const float* data, size_t batch, size_t frames, size_t vocab) {
    return {data, {batch, frames, vocab},
            {static_cast<ptrdiff_t>(frames * vocab), static_cast<ptrdiff_t>(vocab), 1}};
  }
  float at(size_t b, size_t t, size_t v) const {
    return data[static_cast<ptrdiff_t>(b) * strides[0] + static_cast<ptrdiff_t>(t) * strides[1] +
                static_cast<ptrdiff_t>(v) * strides[2]];
  }
};

struct CtcHypothesis {
  std::vector<uint64_t> tokens;  // emitted ids in order
  std::vector<int32_t> frames;   // the frame each token was emitted at
};

// One hypothesis per batch item that has a valid frame count. A count larger than the scores'
// frames is clamped to them: the decoder never reads past the model output.
std::vector<CtcHypothesis> ctc_greedy_decode(const CtcScores& scores, std::span<const size_t> valid_frames,
                                             uint64_t blank_id);

}  // namespace vocalith::decode
