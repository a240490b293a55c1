/*
 * Shortens a run of three or more equal words to its first spelling, comparing lower-cased copies,
 * and joins the kept words with single spaces.
 */
#include <algorithm>

#include "audio_toolkit/text/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::audio_toolkit::text {

std::string collapse_repeated_words(std::string_view input) {
  auto words = utils::unicode_text::split_white_space(input);
  if (words.empty()) return std::string(input);
  std::vector<std::string> lower;
  lower.reserve(words.size());
  for (auto w : words) lower.push_back(utils::unicode_text::to_lower(w));

  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < words.size()) {
    if (!out.empty()) out.push_back(' ');
    out.append(words[i]);
    auto chars = utils::unicode_text::decode_utf8(lower[i]);
    // A token holding a digit or punctuation, such as 'the,', never starts a run.
    bool letters = std::all_of(chars.begin(), chars.end(), [](const utils::unicode_text::Utf8Char& c) { return utils::unicode_text::is_alphabetic(c.cp); });
    if (!letters) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < words.size() && lower[j] == lower[i]) ++j;
    // 'The the the end' gives j = 3 and jumps to 'end'; a pair moves on by one, so its second word
    // is still written.
    i = (j - i >= 3) ? j : i + 1;
  }
  return out;
}

}  // namespace orvak::audio_toolkit::text
