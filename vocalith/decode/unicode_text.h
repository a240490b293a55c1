#pragma once
// UTF-8 helpers for token text: Unicode white space (the White_Space property), validity and
// lossy conversion.

#include <string>
#include <string_view>

namespace vocalith {

bool is_unicode_space(char32_t c);
// Decodes one code point at s[i]; returns its length in bytes, or 0 when the bytes there are
// not a valid UTF-8 sequence.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& out);
bool is_valid_utf8(std::string_view s);
// Every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

std::string_view trim_unicode_space(std::string_view s);
std::string_view trim_unicode_space_end(std::string_view s);
// Whether the text starts or ends with a white-space character.
bool starts_with_unicode_space(std::string_view s);

}  // namespace vocalith
