/*
 * Collapses per-frame scores into token ids: the best id of each frame is taken, a run of equal
 * ids counts once, and blanks are dropped. A token is recorded with the frame at which its run
 * began.
 */
#include "vocalith/decode/ctc.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace vocalith::decode {
namespace {

// Index of the strictly greatest score, lowest index on ties; NaN never wins; 0 when nothing
// beats negative infinity.
size_t argmax(const CtcScores& s, size_t b, size_t t) {
  size_t best = 0;
  float best_score = -std::numeric_limits<float>::infinity();
  for (size_t v = 0; v < s.shape[2]; ++v) {
    float x = s.at(b, t, v);
    if (x > best_score) {
      best_score = x;
      best = v;
    }
  }
  return best;
}

}  // namespace

std::vector<CtcHypothesis> ctc_greedy_decode(const CtcScores& scores, std::span<const size_t> valid_frames,
                                             uint64_t blank_id) {
  std::vector<CtcHypothesis> out;
  size_t items = std::min(scores.shape[0], valid_frames.size());
  for (size_t b = 0; b < items; ++b) {
    CtcHypothesis h;
    size_t n = std::min(valid_frames[b], scores.shape[1]);
    std::optional<uint64_t> previous;
    for (size_t t = 0; t < n; ++t) {
      uint64_t k = argmax(scores, b, t);
      if (k != blank_id && previous != k) {
        h.tokens.push_back(k);
        h.frames.push_back(static_cast<int32_t>(t));
      }
      // This runs for blanks too, so a blank separates two equal tokens: with blank 0, the frame
      // ids 5 5 0 5 give the tokens 5, 5 at frames 0 and 3.
      previous = k;
    }
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace vocalith::decode
