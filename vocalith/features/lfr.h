#pragma once
// Low-frame-rate stacking of filter-bank frames and per-column mean/variance normalisation.

#include <cstddef>
#include <span>
#include <vector>

#include "vocalith/features/mel.h"

namespace vocalith::features {

// Rows of `window` consecutive frames laid side by side, one row every `shift` frames; frames
// after the last whole window are dropped. `window` and `shift` must be at least 1.
struct LfrMatrix {
  size_t rows = 0;
  size_t width = 0;  // n_mels * window
  std::vector<float> values;
};

LfrMatrix stack_lfr_frames(const MelMatrix& mel, size_t window, size_t shift);

// Every value of column c becomes (value + neg_mean[c]) * inv_stddev[c]. Both lists must be at
// least as long as the row width.
void apply_cmvn(LfrMatrix& features, std::span<const float> neg_mean, std::span<const float> inv_stddev);

}  // namespace vocalith::features
