#include "orvak_text/orvak_text.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::text {

namespace {

struct FixedPatterns {
  Regex blank_runs = *Regex::compile("[ \\t]{2,}");
  Regex blank_before_punct = *Regex::compile("[ \\t]+([,.!?;:])");
  Regex nan_after_punct = *Regex::compile("(?i)([.!?,])nan\\b");
  Regex nan_word = *Regex::compile("(?i)(^|\\s)nan[.!?,]?(\\s|$)");
};

const FixedPatterns& patterns() {
  static const FixedPatterns p;
  return p;
}

}  // namespace

std::string tidy_text(std::string_view text) {
  const auto& p = patterns();
  std::string s = p.blank_runs.replace_all(text, " ");
  s = p.blank_before_punct.replace_all(s, "$1");
  return std::string(utils::trim_unicode_whitespace(s));
}

std::string strip_nan_artifacts(std::string_view text) {
  const auto& p = patterns();
  std::string s = p.nan_after_punct.replace_all(text, "$1");
  // Twice: neighbouring "nan nan" share the blank between them, so one pass leaves every other.
  s = p.nan_word.replace_all(s, "$1$2");
  s = p.nan_word.replace_all(s, "$1$2");
  return tidy_text(s);
}

}  // namespace orvak::text
