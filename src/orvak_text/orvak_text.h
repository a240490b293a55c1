#pragma once
// Small text operations of the transcript clean-up: punctuation spacing, the "nan" artefacts
// some models emit, and the user's word replacements (personal dictionary).

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace orvak::text {

// A rule of the personal dictionary: `from` (one or more words) becomes `to`.
using WordReplacement = settings::WordReplacement;

// Collapses runs of spaces/tabs, removes spaces/tabs before , . ! ? ; : and trims the ends.
// Line breaks inside the text stay.
std::string tidy_text(std::string_view text);

// Removes stray "nan" tokens that some models print for silent stretches.
std::string strip_nan_artifacts(std::string_view text);

// Applies the rules, longest `from` first, each as a case-insensitive whole-phrase match.
std::string apply_word_replacements(std::string_view text, const std::vector<WordReplacement>& rules);

}  // namespace orvak::text
