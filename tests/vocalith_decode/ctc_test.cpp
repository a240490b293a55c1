/*
 * Feeds small hand-made score tables to the greedy CTC decoder and compares its tokens and frame
 * numbers with known answers. The decoder gets a view over a float buffer, one valid-frame count
 * per batch row and the blank id. Each result pairs the kept tokens with the frame where each
 * token's run began, so the two lists have equal length.
 */
#include "vocalith/decode/ctc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vocalith::decode::CtcScores;
using vocalith::decode::ctc_greedy_decode;

// One-hot rows: frame t scores 1.0 at argmax[t].
std::vector<float> one_hot(const std::vector<size_t>& argmax, size_t vocab) {
  std::vector<float> s(argmax.size() * vocab, 0.0f);
  for (size_t t = 0; t < argmax.size(); ++t) s[t * vocab + argmax[t]] = 1.0f;
  return s;
}

TEST(CtcGreedy, Table) {
  struct Case {
    const char* name;
    std::vector<size_t> argmax;
    size_t valid;
    uint64_t blank;
    std::vector<uint64_t> tokens;
    std::vector<int32_t> frames;
  };
  // In the first row, frames 1 and 2 are one run of 5 and the blank at frame 3 ends it, so the 5
  // at frame 4 counts again: 5, 5, 7 at frames 1, 4, 5. With blank 100, index 0 is an ordinary
  // token.
  const Case cases[] = {
      {"collapse and blanks", {0, 5, 5, 0, 5, 7, 7, 0}, 8, 0, {5, 5, 7}, {1, 4, 5}},
      {"repeat", {3, 3, 3}, 3, 0, {3}, {0}},
      {"no frames", {3, 3}, 0, 0, {}, {}},
      {"trailing frames ignored", {0, 4, 6, 7}, 2, 0, {4}, {1}},
      {"blank outside vocabulary", {1, 1, 2, 0}, 4, 100, {1, 2, 0}, {0, 2, 3}},
      {"count beyond the output is clamped", {2, 0, 3}, 1000, 0, {2, 3}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t vocab = 8;
    auto data = one_hot(c.argmax, vocab);
    size_t valid[] = {c.valid};
    auto out = ctc_greedy_decode(CtcScores::row_major(data.data(), 1, c.argmax.size(), vocab), valid, c.blank);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tokens, c.tokens);
    EXPECT_EQ(out[0].frames, c.frames);
  }
}

TEST(CtcGreedy, TiesNanAndNegativeInfinity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float ninf = -std::numeric_limits<float>::infinity();
  // frame 0: tie between 2 and 9 -> 2; frame 1: blank; frame 2: NaN before a number -> 4;
  // frame 3: blank; frame 4: nothing above -inf -> 0 (the blank here, so nothing).
  std::vector<float> s(5 * 10, 0.0f);
  s[0 * 10 + 2] = 3.0f;
  s[0 * 10 + 9] = 3.0f;
  s[1 * 10 + 1] = 1.0f;
  s[2 * 10 + 0] = nan;
  s[2 * 10 + 4] = 2.0f;
  s[3 * 10 + 1] = 1.0f;
  for (int v = 0; v < 10; ++v) s[4 * 10 + v] = ninf;
  size_t valid[] = {5};
  // The blank is 1, so frames 1 and 3 drop out, while index 0, chosen for the all -inf frame 4, is
  // kept as a token.
  auto out = ctc_greedy_decode(CtcScores::row_major(s.data(), 1, 5, 10), valid, 1);
  EXPECT_EQ(out[0].tokens, (std::vector<uint64_t>{2, 4, 0}));
  EXPECT_EQ(out[0].frames, (std::vector<int32_t>{0, 2, 4}));
}

TEST(CtcGreedy, ReadsThroughStrides) {
  // Stored as [vocab, frames] (transposed); the view reads it as [1, frames, vocab].
  const size_t frames = 4, vocab = 3;
  std::vector<size_t> argmax = {1, 1, 0, 2};
  std::vector<float> s(frames * vocab, 0.0f);
  for (size_t t = 0; t < frames; ++t) s[argmax[t] * frames + t] = 1.0f;
  // Entry (0, t, v) lies at t + 4 * v, so frame 3 with token 2 reads s[11]. The batch stride can
  // be 0 because there is one batch row.
  CtcScores view{s.data(), {1, frames, vocab}, {0, 1, static_cast<ptrdiff_t>(frames)}};
  size_t valid[] = {frames};
  auto out = ctc_greedy_decode(view, valid, 0);
  EXPECT_EQ(out[0].tokens, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(out[0].frames, (std::vector<int32_t>{0, 3}));
}

}  // namespace
