#include "utils/number_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <system_error>

namespace orvak::utils {
namespace {

// The saturated value of a literal that from_chars found out of range: the C library gives
// it, under a "C" locale of its own so that the process locale plays no part.
double saturated(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  if (c_locale) return strtod_l(copy.c_str(), nullptr, c_locale);
  // Without a locale object (out of memory at the first call) the sign and the size decide.
  const bool negative = copy.starts_with('-');
  const auto e = copy.find_first_of("eE");
  const bool tiny = e != std::string::npos && copy.find('-', e) != std::string::npos;
  const double magnitude = tiny ? 0.0 : HUGE_VAL;
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes "inf" and "nan" too; a literal starts with a digit, or "-" and a digit.
  const std::size_t first = text.front() == '-' ? 1 : 0;
  if (first >= text.size() || text[first] < '0' || text[first] > '9') return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return saturated(text);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

double shortest_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[32];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return static_cast<double>(value);
  return parse_double(std::string_view(buf, static_cast<std::size_t>(ptr - buf))).value_or(static_cast<double>(value));
}

}  // namespace orvak::utils
