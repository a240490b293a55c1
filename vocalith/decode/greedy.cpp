/*
 * Picks the best-scoring token of a step and refuses one repeated too often in a row. The guard
 * carries its count from call to call.
 */
#include "vocalith/decode/greedy.h"

#include <limits>

#include "log/log.h"

namespace vocalith::decode {

int64_t greedy_argmax(std::span<const float> scores) {
  int64_t best = 0;
  float best_value = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best_value) {
      best_value = scores[i];
      best = static_cast<int64_t>(i);
    }
  }
  return best;
}

bool RepeatGuard::accept(int64_t token) {
  if (has_last_ && token == last_) {
    ++count_;
    // A refusal leaves last_ and count_ standing, so asking again with the same token is refused
    // too.
    if (count_ > kLimit) {
      orvak::log::warn("vocalith::decode::greedy", "Greedy decode: token {} repeated {} consecutive times, stopping",
                       token, count_);
      return false;
    }
  } else {
    count_ = 1;
  }
  has_last_ = true;
  last_ = token;
  return true;
}

}  // namespace vocalith::decode
