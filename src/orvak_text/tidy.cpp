/*
 * Cleans transcript text with four regular expressions built once and shared by both functions.
 * strip_nan_artifacts leaves extra blanks where tokens stood, so it ends in tidy_text.
 */
#include "orvak_text/orvak_text.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::text {

namespace {

struct FixedPatterns {
  utils::unicode_text::Regex blank_runs = *utils::unicode_text::Regex::compile("[ \\t]{2,}");
  utils::unicode_text::Regex blank_before_punct = *utils::unicode_text::Regex::compile("[ \\t]+([,.!?;:])");
  utils::unicode_text::Regex nan_after_punct = *utils::unicode_text::Regex::compile("(?i)([.!?,])nan\\b");
  utils::unicode_text::Regex nan_word = *utils::unicode_text::Regex::compile("(?i)(^|\\s)nan[.!?,]?(\\s|$)");
};

// Built on the first call; C++ makes that initialisation happen once even when threads race.
const FixedPatterns& patterns() {
  static const FixedPatterns p;
  return p;
}

}  // namespace

std::string tidy_text(std::string_view text) {
  const auto& p = patterns();
  // A lone tab is no run and stays a tab. "Hi  , you" becomes "Hi , you" here and "Hi, you" in the
  // next step.
  std::string s = p.blank_runs.replace_all(text, " ");
  s = p.blank_before_punct.replace_all(s, "$1");
  return std::string(utils::trim_unicode_whitespace(s));
}

std::string strip_nan_artifacts(std::string_view text) {
  const auto& p = patterns();
  // "ok.nan" has no blank before the token, so nan_word would miss it; the punctuation is kept,
  // giving "ok.".
  std::string s = p.nan_after_punct.replace_all(text, "$1");
  // Twice: neighbouring "nan nan" share the blank between them, so one pass leaves every other.
  s = p.nan_word.replace_all(s, "$1$2");
  s = p.nan_word.replace_all(s, "$1$2");
  return tidy_text(s);
}

}  // namespace orvak::text
