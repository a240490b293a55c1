#pragma once
// The text language identifier: the most likely language of a text as a two-letter ISO 639-1
// code, or nothing when it cannot tell reliably.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::managers::transcription {

// A non-empty `candidates` restricts the answer to the candidates the identifier knows; when it
// knows none of them the answer is nothing.
std::optional<std::string> identify_text_language(std::string_view text, const std::vector<std::string>& candidates);

}  // namespace orvak::managers::transcription
