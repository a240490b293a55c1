#include <algorithm>

#include "orvak_text/orvak_text.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::text {

namespace {

bool is_word_char(char32_t cp) { return cp == '_' || utils::unicode_text::is_alphanumeric(cp); }

std::string replacement_pattern(std::string_view from) {
  auto words = utils::unicode_text::split_white_space(from);
  std::string body;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) body += "\\s+";
    body += utils::unicode_text::regex_escape(words[i]);
  }
  auto chars = utils::unicode_text::decode_utf8(from);
  std::string prefix = is_word_char(chars.front().cp) ? "(^|[^\\w])" : "(^|)";
  std::string suffix = is_word_char(chars.back().cp) ? "\\b" : "";
  return "(?i)" + prefix + body + suffix;
}

}  // namespace

std::string apply_word_replacements(std::string_view text, const std::vector<WordReplacement>& rules) {
  struct Rule {
    std::string_view from;
    std::string_view to;
    std::size_t length;
  };
  std::vector<Rule> kept;
  for (const auto& r : rules) {
    auto from = utils::trim_unicode_whitespace(r.from);
    if (from.empty()) continue;
    kept.push_back({from, utils::trim_unicode_whitespace(r.to), utils::unicode_text::decode_utf8(from).size()});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Rule& a, const Rule& b) { return a.length > b.length; });

  std::string out(text);
  for (const auto& rule : kept) {
    auto re = utils::unicode_text::cached_regex(replacement_pattern(rule.from));
    if (!re) continue;
    // The replacement is literal text: "$" and "\" in it mean nothing special.
    out = re->replace_all_with(out, [&](const utils::unicode_text::RegexMatch& m) {
      std::string r(m.group(1));
      r.append(rule.to);
      return r;
    });
  }
  return out;
}

}  // namespace orvak::text
