#pragma once
// Durations in log lines, as a number with its unit: "3s", "250ms", "1.5ms", "12µs", or with
// two decimals where a line has a fixed width ("1.52s").

#include <fmt/format.h>

#include <chrono>
#include <string>

namespace orvak {

inline std::string duration_text(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = {};
  double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", d.count());
}

template <class Rep, class Period>
std::string duration_text(std::chrono::duration<Rep, Period> d) {
  return duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// The same with two decimals in every unit: "1.52s", "250.00ms", "5.00ns".
inline std::string duration_text_2(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = {};
  double ns = static_cast<double>(d.count());
  if (ns >= 1e9) return fmt::format("{:.2f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.2f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f}µs", ns / 1e3);
  return fmt::format("{:.2f}ns", ns);
}
template <class Rep, class Period>
std::string duration_text_2(std::chrono::duration<Rep, Period> d) {
  return duration_text_2(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}  // namespace orvak
