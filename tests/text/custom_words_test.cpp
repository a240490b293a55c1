/*
 * Pins down how correct_custom_words rewrites a transcript towards a given word list, and checks
 * the soundex and levenshtein helpers by themselves. Table rows pass text, words and threshold
 * straight to the function and compare the whole output string, so spacing, case and punctuation
 * count as much as the word chosen. The rows share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "tests/text/case_name.h"

#include "audio_toolkit/text/text.h"

namespace {

using orvak::audio_toolkit::text::correct_custom_words;

// A lower score is a closer match, so threshold caps it: "zentrika" becomes "Zentrica" at 0.18 but
// stays as it is at 0.03.
struct CustomCase {
  const char* name;
  std::string in;
  std::vector<std::string> words;
  double threshold;
  std::string out;
};

class CustomWordTable : public ::testing::TestWithParam<CustomCase> {};

TEST_P(CustomWordTable, Corrects) {
  const auto& c = GetParam();
  EXPECT_EQ(correct_custom_words(c.in, c.words, c.threshold), c.out) << c.name;
}

const std::vector<std::string> dv = {"DataVault"};

// In the tie rows only list order decides: "kolt" is one edit from both Kolta and Kolte, and
// "sentry3" is two edits from both Sentry12 and Sentry21.
INSTANTIATE_TEST_SUITE_P(
    Cases, CustomWordTable,
    ::testing::Values(
        CustomCase{"two-word window", "I use data vault daily.", dv, 0.18, "I use DataVault daily."},
        CustomCase{"capital and trailing comma", "Data vault, please.", dv, 0.18, "DataVault, please."},
        CustomCase{"all caps", "DATA VAULT", dv, 0.18, "DATAVAULT"},
        CustomCase{"window stops at punctuation", "data, vault", dv, 0.18, "data, vault"},
        CustomCase{"length prefilter", "data", dv, 0.18, "data"},
        CustomCase{"ampersand key", "call R and D now", {"R&D"}, 0.18, "call R&D now"},
        CustomCase{"soundex lowers the score", "zentrika", {"Zentrica"}, 0.18, "Zentrica"},
        CustomCase{"threshold is strict", "zentrika", {"Zentrica"}, 0.03, "zentrika"},
        CustomCase{"non-ascii spoken word never a candidate", "cafe café", {"Cafe"}, 0.18, "Cafe café"},
        CustomCase{"non-ascii custom word has no key", "muller", {"Müller"}, 0.5, "muller"},
        CustomCase{"re-joins with single spaces", "a\n\nb", {"Zzzzzz"}, 0.18, "a b"},
        CustomCase{"no words", " \n ", {"Zzzzzz"}, 0.18, ""},
        CustomCase{"earlier word wins a tie", "kolt", {"Kolta", "Kolte"}, 0.5, "Kolta"},
        CustomCase{"leading punctuation kept", "(data vault)", dv, 0.18, "(DataVault)"},
        CustomCase{"three-word window", "open ai chat works", {"OpenAIChat"}, 0.18, "OpenAIChat works"},
        CustomCase{"digits in key", "chat gpt 4o", {"ChatGPT-4o"}, 0.18, "ChatGPT-4o"},
        // Keys with the same letters (a word with number suffixes) are tested together; each
        // still scores on its own, the sound-alike one included, and the earlier wins a tie.
        CustomCase{"same letters, number suffixes", "sentry 21 and sentri", {"Sentry12", "Sentry21", "Sentry"},
                   0.18, "Sentry21 and Sentry"},
        CustomCase{"same letters, tie", "sentry3", {"Sentry12", "Sentry21"}, 0.5, "Sentry12"}),
    orvak::test::CaseName());

TEST(Soundex, FollowsThePublishedRules) {
  using orvak::audio_toolkit::text::soundex;
  EXPECT_EQ(soundex("zentrica"), "z536");
  // The code is full after n, t and r (5, 3, 6), so the c or k that differs is not reached.
  EXPECT_EQ(soundex("zentrika"), "z536");
  // The f still adds its 1 right after p; zeros then pad to four characters.
  EXPECT_EQ(soundex("pf"), "p100");
  EXPECT_EQ(soundex("robert"), "r163");
  EXPECT_EQ(soundex("ashcraft"), "a261");  // h leaves s and c adjacent
  EXPECT_EQ(soundex("a"), "a000");
}

TEST(Levenshtein, CountsEdits) {
  using orvak::audio_toolkit::text::levenshtein;
  // Two substitutions (k to s, e to i) and an added g.
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("same", "same"), 0u);
}

}  // namespace
