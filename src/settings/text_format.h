#pragma once
// Small text renderings shared by the settings writers, reading errors and debug text.

#include <string>
#include <string_view>

namespace orvak::settings::text {

// Shortest text that reads back as the same value, as the front-end JSON form writes it:
// whole values keep ".0", very large or small ones use an exponent ("1e16", "1.5e-7").
std::string json_number(double value);
std::string json_number(float value);
// The same digits in the style of debug text and reading errors: plain decimals from 1e-4 up
// to 1e16, exponent form outside that range ("1e-5"), always a fractional part otherwise.
std::string debug_number(double value);
std::string debug_number(float value);

}  // namespace orvak::settings::text
