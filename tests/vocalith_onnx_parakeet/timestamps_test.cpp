/*
 * Checks the steps that turn token pieces and start times into timed text: tokens get an end time,
 * tokens are grouped into words, and words are split into segments. Each step takes the output of
 * the one before, and run chains all three for tests that compare just the final words and
 * segments. No model is needed, since the pieces and times are written out by hand.
 */
#include "vocalith/onnx/parakeet/timestamps.h"

#include <gtest/gtest.h>

namespace {

using namespace vocalith::onnx::parakeet;

// Keeps the word texts next to the segments, so a failing case shows whether grouping or splitting
// went wrong.
struct Out {
  std::vector<std::string> words;
  std::vector<vocalith::onnx::TranscriptionSegment> segments;
};

// Pieces and starts are paired by index and may differ in length; build_timed_tokens settles the
// surplus.
Out run(std::vector<std::string> pieces, std::vector<float> starts) {
  auto tokens = build_timed_tokens(pieces, starts);
  auto words = group_tokens_into_words(tokens);
  Out o;
  for (auto& w : words) o.words.push_back(w.text);
  o.segments = split_words_into_segments(words);
  return o;
}

TEST(ParakeetTimestamps, TokensWordsAndSegment) {
  std::vector<std::string> pieces = {" hel", "lo", " world"};
  std::vector<float> starts = {0.0f, 0.08f, 0.16f};
  auto tokens = build_timed_tokens(pieces, starts);
  ASSERT_EQ(tokens.size(), 3u);
  // A token ends where the next begins; the last has no successor and gets 0.05 s.
  EXPECT_FLOAT_EQ(tokens[0].end, 0.08f);
  EXPECT_FLOAT_EQ(tokens[1].end, 0.16f);
  EXPECT_FLOAT_EQ(tokens[2].end, 0.16f + 0.05f);
  auto words = group_tokens_into_words(tokens);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_FLOAT_EQ(words[0].start, 0.0f);
  // A word spans from its first token's start to its last token's end, here the end of "lo".
  EXPECT_FLOAT_EQ(words[0].end, 0.16f);
  EXPECT_EQ(words[0].tokens.size(), 2u);
  EXPECT_EQ(words[1].text, "world");
  auto segments = split_words_into_segments(words);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "hello world");
  EXPECT_FLOAT_EQ(segments[0].start, 0.0f);
  // The segment takes the last word's end: 0.16 + 0.05 = 0.21 s.
  EXPECT_FLOAT_EQ(segments[0].end, 0.21f);
}

// A leading space or word mark opens a new word, and other pieces join the current one. A word
// containing ".", "?" or "!" closes its segment, even when the mark is inside it, as in "3.14".
TEST(ParakeetTimestamps, GroupingTable) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<float> starts;
    std::vector<std::string> words;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"punctuation joins and closes", {" world", ".", " next"}, {0, 1, 2}, {"world.", "next"}, {"world.", "next"}},
      {"decimal closes too", {" pi", " 3.14", " ok"}, {0, 1, 2}, {"pi", "3.14", "ok"}, {"pi 3.14", "ok"}},
      {"question and exclamation", {" a", "?", " b", "!"}, {0, 1, 2, 3}, {"a?", "b!"}, {"a?", "b!"}},
      {"white-space piece skipped", {" hel", " ", "lo"}, {0, 1, 2}, {"hello"}, {"hello"}},
      {"raw word mark", {"\xE2\x96\x81" "one", "\xE2\x96\x81" "two"}, {0, 1}, {"one", "two"}, {"one two"}},
      {"empty word dropped", {"\xE2\x96\x81", " x"}, {0, 1}, {"x"}, {"x"}},
      {"first piece without space opens a word", {"ab", "c", " d"}, {0, 1, 2}, {"abc", "d"}, {"abc d"}},
      {"more pieces than starts", {" a", " b", " c"}, {0, 1}, {"a", "b"}, {"a b"}},
      {"no tokens", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = run(c.pieces, c.starts);
    EXPECT_EQ(o.words, c.words);
    std::vector<std::string> seg_texts;
    for (auto& s : o.segments) seg_texts.push_back(s.text);
    EXPECT_EQ(seg_texts, c.segments);
  }
}

// The two lists may disagree in length: a spare start still serves as an end time, while a piece
// without a start is dropped.
TEST(ParakeetTimestamps, EndTimes) {
  // More starts than pieces: the last piece ends at the next start.
  auto t = build_timed_tokens(std::vector<std::string>{" a"}, std::vector<float>{1.0f, 1.5f});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].end, 1.5f);
  // More pieces than starts: the last used token ends 0.05 s after its start.
  auto u = build_timed_tokens(std::vector<std::string>{" a", " b"}, std::vector<float>{2.0f});
  ASSERT_EQ(u.size(), 1u);
  EXPECT_FLOAT_EQ(u[0].end, 2.05f);
  // A single token: one word, one segment from its start to start + 0.05.
  auto o = run({" solo"}, {0.4f});
  ASSERT_EQ(o.segments.size(), 1u);
  EXPECT_FLOAT_EQ(o.segments[0].start, 0.4f);
  EXPECT_FLOAT_EQ(o.segments[0].end, 0.45f);
}

}  // namespace
