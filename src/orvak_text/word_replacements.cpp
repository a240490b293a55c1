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

// Whether the phrase at byte `at` of `text` begins with an upper-case letter at the start of a
// sentence.
bool starts_capitalised_sentence(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t len = 0;
  char32_t first = utils::unicode_text::decode_utf8_at(text, at, len);
  return utils::unicode_text::is_alphabetic(first) && utils::unicode_text::is_uppercase(first) &&
         utils::unicode_text::ends_sentence(text.substr(0, at));
}

// Whether the replacement holds no capital of its own: only then may a sentence start capitalise
// it. A name the user wrote with its capitals ("iPhone", "eBay") stays exactly as written.
bool written_in_lower_case(std::string_view replacement) {
  for (const auto& c : utils::unicode_text::decode_utf8(replacement)) {
    if (utils::unicode_text::is_uppercase(c.cp)) return false;
  }
  return true;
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
    // The replacement is literal text: "$" and "\" in it mean nothing special. A phrase spoken
    // with a capital at the start of a sentence keeps the sentence's capital, so "Gm. This"
    // becomes "Good morning. This" and not "good morning. This"; a replacement that carries
    // capitals of its own is left as the user wrote it.
    const bool may_capitalise = written_in_lower_case(rule.to);
    out = re->replace_all_with(out, [&](const utils::unicode_text::RegexMatch& m) {
      std::string r(m.group(1));
      std::size_t phrase = m.start + r.size();
      auto capitalised = may_capitalise && starts_capitalised_sentence(m.text, phrase) ? utils::unicode_text::capitalise_first(rule.to)
                                                                     : std::nullopt;
      r.append(capitalised ? *capitalised : std::string(rule.to));
      return r;
    });
  }
  return out;
}

}  // namespace orvak::text
