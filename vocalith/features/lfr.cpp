/*
 * Joins neighbouring mel frames into wider, fewer rows and then shifts and scales each column in
 * place. Stacking comes first, because the normalisation lists are indexed by column of the
 * stacked row.
 */
#include "vocalith/features/lfr.h"

#include <algorithm>

namespace vocalith::features {

LfrMatrix stack_lfr_frames(const MelMatrix& mel, size_t window, size_t shift) {
  LfrMatrix out;
  out.width = mel.n_mels * window;
  if (window == 0 || shift == 0 || mel.frames < window) return out;
  // With window 7 and shift 6, 13 frames give (13 - 7) / 6 + 1 = 2 rows.
  out.rows = (mel.frames - window) / shift + 1;
  out.values.resize(out.rows * out.width);
  const size_t row_values = out.width;
  for (size_t r = 0; r < out.rows; ++r) {
    // The window's frames are consecutive rows of the mel matrix: one contiguous block.
    const float* first = mel.values.data() + r * shift * mel.n_mels;
    std::copy(first, first + row_values, out.values.begin() + static_cast<ptrdiff_t>(r * row_values));
  }
  return out;
}

void apply_cmvn(LfrMatrix& features, std::span<const float> neg_mean, std::span<const float> inv_stddev) {
  const size_t w = features.width;
  // Lists that are too short leave the features unchanged, without an error.
  if (neg_mean.size() < w || inv_stddev.size() < w) return;
  for (size_t r = 0; r < features.rows; ++r) {
    float* row = features.values.data() + r * w;
    for (size_t c = 0; c < w; ++c) row[c] = (row[c] + neg_mean[c]) * inv_stddev[c];
  }
}

}  // namespace vocalith::features
