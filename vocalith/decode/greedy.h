#pragma once
// Greedy token choice of the autoregressive engines, with the guard that stops a decoder
// stuck on one token.

#include <cstdint>
#include <span>

namespace vocalith::decode {

// The index of the strictly greatest score, scanned from 0 with the best starting at minus
// infinity: ties go to the lowest index, a NaN never wins, and an empty (or all minus
// infinity / NaN) row gives 0.
int64_t greedy_argmax(std::span<const float> scores);

// Counts how often the same token was predicted in a row. A token predicted a ninth time in
// a row is refused (and logged): decoding stops without keeping it.
class RepeatGuard {
public:
  static constexpr int kLimit = 8;
  // True when the token may be kept; false when decoding must stop.
  bool accept(int64_t token);

private:
  bool has_last_ = false;
  int64_t last_ = 0;
  int count_ = 0;
};

}  // namespace vocalith::decode
