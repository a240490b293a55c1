#pragma once
// Small text helpers shared by modules.

#include <string>
#include <string_view>

namespace orvak::utils {

bool is_valid_utf8(std::string_view s);
// Removes Unicode white space (as UTF-8) from both ends.
std::string_view trim_unicode_whitespace(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace orvak::utils
