#include "audio_toolkit/text/text.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::audio_toolkit::text {

namespace {

const std::vector<std::string>& builtin_fillers() {
  static const std::vector<std::string> words = {"uh",  "uhm", "umm", "uhh", "uhhh", "ehh", "ehm",
                                                 "ahm", "hmm", "hm",  "mmm", "хм",   "ммм"};
  return words;
}

std::string filler_pattern_text(std::string_view word) {
  return "(?i)\\b" + utils::unicode_text::regex_escape(word) + "\\b[,.]?";
}

// Appends `piece`; with `capitalise` on, upper-cases its first alphanumeric character and
// switches the flag off (a piece without one leaves the flag on for the next piece).
void append_piece(std::string& out, std::string_view piece, bool& capitalise) {
  if (!capitalise) {
    out.append(piece);
    return;
  }
  if (auto capitalised = utils::unicode_text::capitalise_first(piece)) {
    out.append(*capitalised);
    capitalise = false;
    return;
  }
  out.append(piece);
}

std::string remove_one(std::string_view input, const utils::unicode_text::Regex& re) {
  std::string out;
  bool capitalise = false;
  std::size_t last = 0;
  bool any = false;
  re.for_each_match(input, [&](const utils::unicode_text::RegexMatch& m) {
    any = true;
    append_piece(out, input.substr(last, m.start - last), capitalise);
    auto whole = m.whole();
    if (!whole.empty()) {
      std::size_t len = 0;
      char32_t first = utils::unicode_text::decode_utf8_at(whole, 0, len);
      if (utils::unicode_text::is_uppercase(first) && utils::unicode_text::is_alphabetic(first) && utils::unicode_text::ends_sentence(out)) capitalise = true;
    }
    last = m.end;
  });
  if (!any) return std::string(input);
  append_piece(out, input.substr(last), capitalise);
  return out;
}

}  // namespace

std::vector<std::string> default_filler_words(const std::optional<std::string>& language) {
  std::vector<std::string> words = builtin_fillers();
  if (!language) return words;
  std::string_view code = *language;
  std::string_view first = code.substr(0, code.find_first_of("-_"));
  if (first == "en") words.insert(words.end(), {"um", "ah", "eh"});
  else if (first == "de") words.insert(words.end(), {"äh", "ähm"});
  else if (first == "fr") words.push_back("euh");
  return words;
}

std::optional<utils::unicode_text::Regex> build_filler_pattern(std::string_view word) {
  return utils::unicode_text::Regex::compile(filler_pattern_text(word));
}

std::string remove_filler_words(std::string_view input, const std::vector<std::string>& fillers) {
  std::string out(input);
  for (const auto& word : fillers) {
    // Compiled once per distinct word for the process: transcripts repeat the same lists.
    auto re = utils::unicode_text::cached_regex(filler_pattern_text(word));
    if (!re) continue;  // a custom filler that is not a valid pattern is skipped
    out = remove_one(out, *re);
  }
  return out;
}

}  // namespace orvak::audio_toolkit::text
