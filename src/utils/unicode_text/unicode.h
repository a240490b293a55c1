#pragma once
// Unicode character facts and case mapping for UTF-8 text (ICU underneath).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::utils::unicode_text {

// One decoded character: its code point and its byte span in the text. Invalid UTF-8 bytes
// decode one at a time as U+FFFD.
struct Utf8Char {
  char32_t cp;
  std::size_t offset;
  std::size_t length;
};
std::vector<Utf8Char> decode_utf8(std::string_view text);
// Decodes the character at byte `offset`; `length` receives its byte length.
char32_t decode_utf8_at(std::string_view text, std::size_t offset, std::size_t& length);

bool is_alphabetic(char32_t cp);    // Unicode Alphabetic property
bool is_numeric(char32_t cp);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t cp);  // either of the two
bool is_uppercase(char32_t cp);     // Unicode Uppercase property
// White space (the White_Space property) and trimming are utils::is_unicode_space and
// utils::trim_unicode_whitespace (utils/text.h).

// Full Unicode case mappings of a whole text (root locale; "ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Full upper-case form of one character (may be several characters).
std::string upper_of(char32_t cp);

// Whether text that follows `before` starts a sentence: `before` is empty or white space only,
// or its last character that is not white space is ".", "!", "?" or "…".
bool ends_sentence(std::string_view before);
// `text` with its first alphanumeric character in its full upper-case form; nullopt when it
// has none.
std::optional<std::string> capitalise_first(std::string_view text);

// Splits on runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace orvak::utils::unicode_text
