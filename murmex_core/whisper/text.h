#pragma once
// Token texts are byte pieces of UTF-8: a character may be split between two tokens. These
// helpers keep every text the library hands out made of whole characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace murmex_whisper {

// The length of the longest prefix of `bytes` that does not end inside a multi-byte UTF-8
// sequence (an incomplete sequence at the end is left for the next piece).
size_t whole_utf8_prefix(std::string_view bytes);

// `text` without white space at either end.
std::string_view trim_spaces(std::string_view text);

}  // namespace murmex_whisper
