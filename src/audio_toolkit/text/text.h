#pragma once
// Transcript word clean-up: custom-word correction, filler-word removal and the collapse of
// words repeated three or more times.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/unicode_text/regex.h"

namespace orvak::audio_toolkit::text {

// Replaces spoken words (windows of up to three) that spell or sound like a custom word by that
// word as stored, keeping case and edge punctuation; re-joins the words with single spaces.
std::string correct_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                                 double threshold);

// The built-in hesitation sounds followed by the extras of `language` (first piece of a code
// such as "en-US"; none when absent or unknown).
std::vector<std::string> default_filler_words(const std::optional<std::string>& language);

// "(?i)\b<word>\b[,.]?" compiled; nullopt when it does not compile.
std::optional<utils::unicode_text::Regex> build_filler_pattern(std::string_view word);

// Deletes every filler (with a comma or full stop right after it) and capitalises the next word
// when the filler began a sentence with a capital.
std::string remove_filler_words(std::string_view text, const std::vector<std::string>& fillers);

// 'the the the end' -> 'the end'; a word said twice stays twice.
std::string collapse_repeated_words(std::string_view text);

// Exposed for tests: the published algorithms the custom-word score relies on.
std::size_t levenshtein(std::string_view a, std::string_view b);
std::string soundex(std::string_view lower_ascii_letters);

}  // namespace orvak::audio_toolkit::text
