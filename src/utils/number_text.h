#pragma once
// Numbers as text, read the same way in every locale. GTK sets the process locale from the
// environment at start-up, and the C library's strtod then follows it: under de_DE or fr_FR
// it stops at the "." of "0.5" and reads 0. Every reader of a decimal number in a file, an
// event, the worker protocol or an answer goes through here instead.

#include <optional>
#include <string_view>

namespace orvak::utils {

// The double that a decimal literal stands for ("-1.5", "2e-3", "10"), the whole text and
// nothing else (no white space, no "+", no hexadecimal), with "." as the decimal point. A
// literal beyond the range of a double gives +-infinity, one too small for it +-0 (or the
// nearest subnormal), as the C library does in the "C" locale. No value for anything else.
std::optional<double> parse_double(std::string_view text);

// A float's shortest decimal form read back as a double: 0.1f gives 0.1, not
// 0.10000000149011612, so a JSON writer shows the digits the float was set from.
double shortest_double(float value);

}  // namespace orvak::utils
