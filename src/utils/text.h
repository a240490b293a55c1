#pragma once
// Small text helpers shared by modules (UTF-8 byte rules live in utils/utf8.h).

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::utils {

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Removes Unicode white space (as UTF-8) from both ends, or from the end only.
std::string_view trim_unicode_whitespace(std::string_view s);
std::string_view trim_unicode_whitespace_end(std::string_view s);
std::string ascii_lower(std::string_view s);
// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// A developer-readable quoted text on one line: \" \\ \t \r \n \0, other unprintable characters
// as \u{hex}. Bytes that are not UTF-8 show as \u{fffd}.
void append_debug_quoted(std::string& out, std::string_view text);
// A JSON string literal, byte for byte as the settings file and the engine protocol write it:
// \" \\ \b \f \n \r \t, other control characters as \u00xx (lower-case hex), every other
// byte (DEL and non-ASCII included, valid UTF-8 or not) as it is.
void append_json_quoted(std::string& out, std::string_view text);
// The expected part of the readers' "unknown variant `x`, expected …" messages: "`a`",
// "`a` or `b`", or "one of `a`, `b`, `c`" ("there are no variants" for none).
std::string expected_one_of(std::span<const std::string_view> names);

}  // namespace orvak::utils
