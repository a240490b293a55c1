/*
 * Checks the clean-up a transcript goes through after recognition, first as one pipeline and then
 * step by step. The pipeline tests start from default AppSettings and change at most one setting
 * in a row, so a differing output points at that setting. What is removed also depends on the
 * language source, which may be chosen by the user, detected by the model, implied by translation
 * or unknown. The later tables call tidying, nan stripping, word replacement and filler removal
 * directly, which shows what each step leaves for the others to do.
 */
#include <gtest/gtest.h>

#include "tests/text/case_name.h"

#include "audio_toolkit/text/text.h"
#include "managers/transcription/finalize_transcript.h"
#include "orvak_text/orvak_text.h"

namespace {

using Settings = orvak::settings::AppSettings;
using orvak::managers::transcription::finalize_transcript_text;
using orvak::managers::transcription::LanguageSource;
using orvak::text::WordReplacement;

// Passes false for the flag that says the engine was already given the custom words, so their
// correction runs here. The test that needs true calls finalize_transcript_text itself.
std::string finalize(std::string_view text, const Settings& s, LanguageSource src) {
  return finalize_transcript_text(text, s, false, src, {});
}

struct PipelineCase {
  const char* name;
  std::string input;
  LanguageSource source;
  std::function<void(Settings&)> configure;
  std::string expected;
};

class PipelineTable : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTable, GivesExpectedText) {
  const auto& c = GetParam();
  Settings s;
  // Rows that test the defaults pass nullptr, and calling an empty std::function would throw.
  if (c.configure) c.configure(s);
  EXPECT_EQ(finalize(c.input, s, c.source), c.expected) << c.name;
}

// This source adds the English extras: "um" goes with it but stays in the row whose source is
// "es".
const auto en = LanguageSource::UserSelected("en");

// Some rows only make sense in pairs. "de-DE" brings the German extras while "DE" does not,
// because the language piece is compared with its case. "a , b" stays untouched with no
// replacement rules, yet becomes "a, b" once a rule exists, even one for "zzz" that matches
// nothing. In the longest-first row "new york" turns into "New York", and the shorter rule then
// works on that result and gives "New Yorkshire", although it is listed first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineTable,
    ::testing::Values(
        PipelineCase{"empty", "", en, nullptr, ""},
        PipelineCase{"blank", " \t\n ", en, nullptr, ""},
        PipelineCase{"leading filler capitalises", "Um, so we go.", en, nullptr, "So we go."},
        PipelineCase{"fillers mid sentence", "Hmm, I think, uh, we should go.", en, nullptr, "I think, we should go."},
        PipelineCase{"filler after full stop", "Well. Um, ok.", en, nullptr, "Well. Ok."},
        PipelineCase{"translated uses english extras", "so ah we eh go", LanguageSource::TranslatedToEnglish(), nullptr,
                     "so we go"},
        PipelineCase{"german extras", "Also äh wir ähm gehen", LanguageSource::UserSelected("de-DE"), nullptr,
                     "Also wir gehen"},
        PipelineCase{"german extras need exact piece", "Also äh wir", LanguageSource::UserSelected("DE"), nullptr,
                     "Also äh wir"},
        PipelineCase{"french extras", "Alors euh on y va", LanguageSource::ModelDetected("fr"), nullptr,
                     "Alors on y va"},
        PipelineCase{"cyrillic built-in", "Ну хм да ммм", LanguageSource::UserSelected("ru"), nullptr, "Ну да"},
        PipelineCase{"english extras not without english", "um so", LanguageSource::UserSelected("es"), nullptr,
                     "um so"},
        PipelineCase{"fillers off", "uh so", en, [](Settings& s) { s.filler_word_removal_enabled = false; },
                     "uh so"},
        PipelineCase{"custom filler list used alone", "uh like so",
                     en, [](Settings& s) { s.custom_filler_words = std::vector<std::string>{"like"}; },
                     "uh so"},
        PipelineCase{"empty custom list removes nothing", "uh so",
                     en, [](Settings& s) { s.custom_filler_words = std::vector<std::string>{}; }, "uh so"},
        PipelineCase{"custom filler metacharacters are literal", "uh a.b axb so",
                     en, [](Settings& s) { s.custom_filler_words = std::vector<std::string>{"a.b", "uh"}; },
                     "axb so"},
        PipelineCase{"triple collapses", "the the the end", en, nullptr, "the end"},
        PipelineCase{"case-insensitive repeats", "Yes yes YES", en, nullptr, "Yes"},
        PipelineCase{"double stays", "the the end", en, nullptr, "the the end"},
        PipelineCase{"punctuated repeats stay", "no, no, no", en, nullptr, "no, no, no"},
        PipelineCase{"space before comma kept without rules", "a , b", en, nullptr, "a , b"},
        PipelineCase{"tidy runs with a rule", "a , b", en,
                     [](Settings& s) { s.word_replacements = {{"zzz", "y"}}; }, "a, b"},
        PipelineCase{"replacement longest first", "I love new york", en,
                     [](Settings& s) { s.word_replacements = {{"york", "Yorkshire"}, {"new york", "New York"}}; },
                     "I love New Yorkshire"},
        PipelineCase{"custom words", "I use data vault daily.", en,
                     [](Settings& s) { s.custom_words = {"DataVault"}; }, "I use DataVault daily."},
        PipelineCase{"line breaks become spaces", "a\n\nb", en, nullptr, "a b"}),
    orvak::test::CaseName());

TEST(Pipeline, CustomWordsGivenToEngineSkipsCorrection) {
  Settings s;
  s.custom_words = {"DataVault"};
  // With true the pair stays two words even though the settings list DataVault; with false the
  // table's custom words row joins them.
  EXPECT_EQ(finalize_transcript_text("data vault", s, true, en, {}), "data vault");
}

TEST(Pipeline, UnknownSourceDetectsMandarinAndConvertsToTraditional) {
  Settings s;
  // The script setting matters only for Chinese, so with an unknown source the text itself has to
  // reveal its language before anything is converted.
  s.chinese_script = orvak::settings::ChineseScript::traditional;
  std::string simplified = "我们今天讨论了软件开发的问题，这个项目的进展很顺利，大家都很满意。";
  std::string out = finalize(simplified, s, LanguageSource::Unknown());
  EXPECT_NE(out, simplified);
  // A result of 0 from rfind with start 0 means that out begins with this text. Only the opening
  // is compared, so the conversion of the later characters is left open.
  EXPECT_EQ(out.rfind("我們今天討論了軟", 0), 0u) << out;
}

TEST(Pipeline, UnknownSourceWithoutNeedAsksNoIdentifier) {
  // Script as transcribed and a custom filler list: the language cannot matter, so an English
  // text keeps "um" (no English extras) and nothing is converted.
  Settings s;
  s.custom_filler_words = std::vector<std::string>{"uh"};
  EXPECT_EQ(finalize("um this is uh plainly English text for everyone", s, LanguageSource::Unknown()),
            "um this is plainly English text for everyone");
}

TEST(Pipeline, UnknownSourceDetectsEnglishForFillerExtras) {
  // No custom filler list is set, so the extras depend on the language. "um" is one of the English
  // extras, and its removal shows that the sentence was recognised as English.
  Settings s;
  EXPECT_EQ(finalize("So um this is a rather long English sentence about the weather and the meeting today.", s,
                     LanguageSource::Unknown()),
            "So this is a rather long English sentence about the weather and the meeting today.");
}

// Also used by the nan table below, since both functions take one string and return one.
struct TidyCase {
  std::string in, out;
};
class TidyTable : public ::testing::TestWithParam<TidyCase> {};
// Blanks before punctuation go and runs of them shrink to one, but line breaks are kept: "a \n\n
// b" comes back unchanged, with the blanks beside its breaks.
TEST_P(TidyTable, Tidies) { EXPECT_EQ(orvak::text::tidy_text(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, TidyTable,
                         ::testing::Values(TidyCase{"a  ,  b\t!", "a, b!"}, TidyCase{"  x ; y  ", "x; y"},
                                           TidyCase{"line one .\nline two", "line one.\nline two"},
                                           TidyCase{"a \n\n b", "a \n\n b"}));

class NanTable : public ::testing::TestWithParam<TidyCase> {};
// Only a whole word counts, in either case, so "banana" and "nanny" survive. A nan stuck to a full
// stop is still found: "Done.nan next" keeps the stop and gives "Done. next".
TEST_P(NanTable, Strips) { EXPECT_EQ(orvak::text::strip_nan_artifacts(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, NanTable,
                         ::testing::Values(TidyCase{"nan hello nan nan.", "hello"}, TidyCase{"Done.nan next", "Done. next"},
                                           TidyCase{"NaN", ""}, TidyCase{"banana nanny", "banana nanny"}));

// Rules are given as a user might type them: outer blanks in either half are trimmed, and a rule
// whose search text is blank is ignored.
struct ReplaceCase {
  std::string in;
  std::vector<WordReplacement> rules;
  std::string out;
};
class ReplaceTable : public ::testing::TestWithParam<ReplaceCase> {};
TEST_P(ReplaceTable, Replaces) {
  EXPECT_EQ(orvak::text::apply_word_replacements(GetParam().in, GetParam().rules), GetParam().out);
}
// Matching ignores case letter by letter, so "über" finds "Über", but "STRASSE" does not find
// "Straße", where one letter would have to equal two. A blank inside a rule matches a run of white
// space, a line break included. Replacement text goes in literally, so "$1" is no group reference.
// An empty replacement leaves both neighbouring blanks, as in "say  now", because tidying is a
// separate step.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTable,
    ::testing::Values(ReplaceCase{"BTW, see you", {{"btw", "by the way"}}, "By the way, see you"},
                      // A capital that starts a sentence stays; elsewhere the replacement is as stored.
                      ReplaceCase{"Gm. This is it. Gm! gm", {{"gm", "good morning"}},
                                  "Good morning. This is it. Good morning! good morning"},
                      ReplaceCase{"see BTW and Btw", {{"btw", "by the way"}}, "see by the way and by the way"},
                      ReplaceCase{"Hello. \n Gm there", {{"gm", "good morning"}}, "Hello. \n Good morning there"},
                      ReplaceCase{"Um. ok", {{"um", "… well"}}, "… Well. ok"},
                      ReplaceCase{"btws", {{"btw", "by the way"}}, "btws"},
                      ReplaceCase{"send an e  mail", {{"e mail", "email"}}, "send an email"},
                      ReplaceCase{"send an e\nmail", {{"e mail", "email"}}, "send an email"},
                      ReplaceCase{"pay $5 now", {{"$5", "five dollars"}}, "pay five dollars now"},
                      ReplaceCase{"gonna go", {{"  gonna ", "  going to "}}, "going to go"},
                      ReplaceCase{"a b", {{"   ", "x"}}, "a b"},
                      ReplaceCase{"cost", {{"cost", "$1 \\ price"}}, "$1 \\ price"},
                      ReplaceCase{"say umm now", {{"umm", ""}}, "say  now"},
                      ReplaceCase{"I love new york", {{"new york", "New York"}, {"york", "Yorkshire"}},
                                  "I love New Yorkshire"},
                      ReplaceCase{"Straße ok", {{"STRASSE", "road"}}, "Straße ok"},
                      ReplaceCase{"Über alles", {{"über", "over"}}, "Over alles"},
                      // Capitals the user wrote stay as written, also at a sentence start.
                      ReplaceCase{"Iphone is great. Ebay too", {{"iphone", "iPhone"}, {"ebay", "eBay"}},
                                  "iPhone is great. eBay too"},
                      ReplaceCase{"Nyc. Ok", {{"nyc", "New York city"}}, "New York city. Ok"}));

TEST(Fillers, UhHuhKeepsHyphenAndCapitalises) {
  auto words = orvak::audio_toolkit::text::default_filler_words(std::nullopt);
  // The hyphen ends the word, so "Uh" matches, but unlike a comma the hyphen is not removed with
  // it. The lost capital moves to the next letter, past the hyphen.
  EXPECT_EQ(orvak::audio_toolkit::text::remove_filler_words("Uh-huh", words), "-Huh");
}

TEST(Fillers, CapitalisationUsesFullUpperCase) {
  // The capital of ß is the two letters SS, so the text can grow here. The blank after the removed
  // "Uh," also stays, since this function does not trim.
  EXPECT_EQ(orvak::audio_toolkit::text::remove_filler_words("Uh, ßo what", {"uh"}), " SSo what");
}

TEST(Fillers, BuiltInListInOrderWithExtras) {
  auto en_words = orvak::audio_toolkit::text::default_filler_words(std::string("en-US"));
  // Asserted before the reads below, because front(), back() and index 12 are undefined on a list
  // that is too short.
  ASSERT_EQ(en_words.size(), 16u);
  EXPECT_EQ(en_words.front(), "uh");
  EXPECT_EQ(en_words[12], "ммм");
  EXPECT_EQ(en_words.back(), "eh");
  // Stops the test if no pattern was built, since the next line dereferences the result.
  ASSERT_TRUE(orvak::audio_toolkit::text::build_filler_pattern("uh"));
  // The match ignores case and takes the comma too, which is how "Um, so we go." loses its comma
  // with the filler.
  EXPECT_TRUE(orvak::audio_toolkit::text::build_filler_pattern("uh")->matches("Uh,"));
  // Metacharacters are escaped, so a custom filler matches literally.
  ASSERT_TRUE(orvak::audio_toolkit::text::build_filler_pattern("a.b"));
  EXPECT_FALSE(orvak::audio_toolkit::text::build_filler_pattern("a.b")->matches("axb"));
}

}  // namespace
