/*
 * Turns floating-point numbers into text in two styles that share their digits and differ in when
 * they switch to an exponent. Zero and non-finite values are handled first, because the digit code
 * expects a finite, non-zero magnitude. Other values lose their sign, are split into digits and a
 * decimal-point position, and are then laid out in plain or exponent form with the sign put back.
 */
#include "settings/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>


namespace orvak::settings::text {
namespace {

// Shortest round-trip digits of a finite, non-zero magnitude and the position of the decimal
// point relative to them (value = 0.DIGITS * 10^point).
struct Digits {
  std::string digits;
  int point = 0;
};

template <class F>
Digits shortest_digits(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  Digits d;
  for (char c : s.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp = 0;
  auto exp_text = s.substr(e + 1);
  // from_chars does not accept a leading plus sign, which to_chars writes for exponents of zero
  // and up.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // Scientific text has one digit before the point, while 0.DIGITS has none, hence the extra one:
  // 1.5e-7 gives digits 15 and point -6.
  d.point = exp + 1;
  return d;
}

std::string exponent_form(const Digits& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

// Digits 12 give "0.012" at point -1, "1.2" at point 1 and "120.0" at point 3.
std::string decimal_form(const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) return "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
  if (d.point >= n) return d.digits + std::string(static_cast<std::size_t>(d.point - n), '0') + ".0";
  return d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." + d.digits.substr(static_cast<std::size_t>(d.point));
}

template <class F>
std::string special(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero compares equal to zero, so only the sign bit tells them apart.
  return std::signbit(value) ? "-0.0" : "0.0";
}

// max_point: the largest decimal-point position still written without an exponent;
// min_point: the smallest one.
template <class F>
std::string json_style(F value, int max_point, int min_point) {
  if (!std::isfinite(value) || value == 0) return special(value);
  std::string sign = value < 0 ? "-" : "";
  Digits d = shortest_digits(std::fabs(value));
  if (d.point <= max_point && d.point > min_point) return sign + decimal_form(d);
  return sign + exponent_form(d);
}

template <class F>
std::string debug_style(F value) {
  if (!std::isfinite(value) || value == 0) return special(value);
  std::string sign = value < 0 ? "-" : "";
  F mag = std::fabs(value);
  Digits d = shortest_digits(mag);
  if (mag >= F(1e-4) && static_cast<double>(mag) < 1e16) return sign + decimal_form(d);
  return sign + exponent_form(d);
}

}  // namespace

// For double, 1e15 has point 16 and stays decimal, while 1e16 has point 17 and gets an exponent;
// 1e-5 is decimal and 1e-6 is not. The float limits differ: 1e12 and 1e-6 are its last decimal
// powers of ten.
std::string json_number(double value) { return json_style(value, 16, -5); }
std::string json_number(float value) { return json_style(value, 13, -6); }
std::string debug_number(double value) { return debug_style(value); }
std::string debug_number(float value) { return debug_style(value); }

}  // namespace orvak::settings::text
