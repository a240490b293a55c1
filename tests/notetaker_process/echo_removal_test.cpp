// Dropping microphone lines that repeat the other side at the same time.

#include <gtest/gtest.h>

#include "notetaker/process/echo_removal.h"

using namespace orvak::notetaker::process;

namespace {

// Fills the segment by position: speaker, start and end in milliseconds, then text, so reordering
// the struct's fields would break every case below.
TranscriptSegment seg(std::string speaker, std::int64_t start, std::int64_t end, std::string text) {
  return {std::move(speaker), start, end, std::move(text)};
}

// The apostrophe splits "It's" into two words, while digits and letters stay together in "5pm".
TEST(WordsOf, LowerCasesAndSplitsOnNonAlphanumerics) {
  EXPECT_EQ(words_of("Hello, WORLD! It's 5pm"), (std::vector<std::string>{"hello", "world", "it", "s", "5pm"}));
  EXPECT_EQ(words_of("ΟΔΟΣ"), (std::vector<std::string>{"οδος"}));  // final sigma by context
  EXPECT_EQ(words_of("ÜNÏCODE Straße"), (std::vector<std::string>{"ünïcode", "straße"}));
  EXPECT_EQ(words_of("½ Ⅻ ٣"), (std::vector<std::string>{"½", "ⅻ", "٣"}));  // No, Nl, Nd
  // Text without a letter or number gives an empty list, not a list holding an empty string.
  EXPECT_TRUE(words_of(" ... !? ").empty());
}

// One microphone line is set against a list of lines from the other side; dropped means that
// nothing of it is kept.
struct EchoCase {
  const char* name;
  TranscriptSegment me;
  std::vector<TranscriptSegment> them;
  bool dropped;
};

TEST(DropEcho, Table) {
  // The share is taken over the microphone line's own words: 3 of 5 (0.6) drops it, 2 of 5 (0.4)
  // does not. A repeated word needs its own partner, so "no no no" against "no way" matches 1 of
  // 3. In time, a gap of 999 ms (1001 to 2000) is still compared, but 1000 ms is not, on either
  // side.
  const std::vector<EchoCase> cases = {
      {"shared 2 of 3 words in overlapping time",
       seg("me", 10000, 11500, "yeah sounds good"),
       {seg("them", 10800, 13000, "Sounds good to me, see you")},
       true},
      {"exactly 3 of 5 is an echo",
       seg("me", 0, 1000, "a b c d e"),
       {seg("them", 0, 1000, "a b c x y z")},
       true},
      {"2 of 5 is not", seg("me", 0, 1000, "a b c d e"), {seg("them", 0, 1000, "a b x y z")}, false},
      {"ends 1000 ms before: never compared", seg("me", 0, 1000, "same words"), {seg("them", 2000, 3000, "same words")},
       false},
      {"ends 999 ms before: compared", seg("me", 0, 1001, "same words"), {seg("them", 2000, 3000, "same words")},
       true},
      {"starts 1000 ms after: never compared", seg("me", 4000, 5000, "same words"),
       {seg("them", 2000, 3000, "same words")}, false},
      {"punctuation only is never dropped", seg("me", 0, 1000, "..."), {seg("them", 0, 1000, "...")}, false},
      {"repeats count: no no no against no way", seg("me", 0, 1000, "no no no"), {seg("them", 0, 1000, "no way")},
       false},
      {"repeats count: no against no no", seg("me", 0, 1000, "no"), {seg("them", 0, 1000, "no no")}, true},
      {"case folded beyond ASCII", seg("me", 0, 1000, "ΟΔΟΣ ΚΑΛΗ"), {seg("them", 0, 1000, "οδος καλη")}, true},
      {"a later candidate can match", seg("me", 0, 1000, "hello there"),
       {seg("them", 0, 1000, "nothing alike"), seg("them", 500, 900, "Hello there!")}, true},
      {"an empty them text is skipped", seg("me", 0, 1000, "hello"),
       {seg("them", 0, 1000, ""), seg("them", 0, 1000, "hello")}, true},
  };
  for (const auto& c : cases) {
    // Only one line goes in, so an empty result means that this line was dropped.
    auto kept = drop_echo_segments({c.me}, c.them);
    EXPECT_EQ(kept.empty(), c.dropped) << c.name;
  }
}

TEST(DropEcho, KeepsSurvivorsInOrderAndTouchesNoThemLine) {
  // Only the middle line is near the other side's 2100 to 2900; the first ends 1100 ms before it
  // and the last starts 2100 ms after it.
  std::vector<TranscriptSegment> me = {seg("me", 0, 1000, "first"), seg("me", 2000, 3000, "echo line"),
                                       seg("me", 5000, 6000, "last")};
  std::vector<TranscriptSegment> them = {seg("them", 2100, 2900, "Echo line.")};
  auto kept = drop_echo_segments(me, them);
  // The expected lines are read from the input after the call, so this also relies on the caller's
  // vector staying unchanged.
  EXPECT_EQ(kept, (std::vector<TranscriptSegment>{me[0], me[2]}));
  EXPECT_EQ(them.size(), 1u);
}

}  // namespace
