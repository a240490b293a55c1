#pragma once
// Proleptic Gregorian calendar dates and wall-clock readings, with the arithmetic the
// recurrence expansion needs. Dates outside the supported years give nothing instead of
// wrapping.

#include <cstdint>
#include <optional>

namespace orvak::notetaker::calendar {

// The years every date operation supports (those of the time-zone library).
inline constexpr int32_t kMinYear = -32767;
inline constexpr int32_t kMaxYear = 32767;

struct CivilDate {
  int32_t year = 1970;
  uint32_t month = 1;  // 1..12
  uint32_t day = 1;    // 1..31

  auto operator<=>(const CivilDate&) const = default;
};

// A wall-clock reading: a date and a time of day in whole seconds (0..86,399).
struct LocalDateTime {
  CivilDate date;
  int32_t seconds = 0;

  auto operator<=>(const LocalDateTime&) const = default;
};

inline bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline uint32_t days_in_month(int64_t y, uint32_t m) {
  static constexpr uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && is_leap_year(y)) ? 29 : days[m - 1];
}

inline bool year_in_range(int64_t y) { return y >= kMinYear && y <= kMaxYear; }

inline bool is_valid_date(int64_t y, int64_t m, int64_t d) {
  return year_in_range(y) && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, static_cast<uint32_t>(m));
}

// Days since 1970-01-01 (H. Hinnant's civil algorithms, on 64-bit values).
inline int64_t days_from_civil(const CivilDate& date) {
  int64_t y = date.year;
  int64_t m = date.month;
  int64_t d = date.day;
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day number, nothing when its year is outside the supported years.
inline std::optional<CivilDate> civil_from_days(int64_t z) {
  if (z < -13'000'000 || z > 13'000'000) return std::nullopt;  // far beyond the supported years
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  if (!year_in_range(y)) return std::nullopt;
  return CivilDate{static_cast<int32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d)};
}

inline std::optional<CivilDate> add_days(const CivilDate& date, int64_t n) {
  return civil_from_days(days_from_civil(date) + n);
}

// Monday = 0 ... Sunday = 6.
inline uint32_t weekday_of(const CivilDate& date) {
  int64_t z = days_from_civil(date);  // 1970-01-01 was a Thursday (3)
  return static_cast<uint32_t>(((z % 7) + 7 + 3) % 7);
}

// Seconds since the epoch of a wall-clock reading taken as UTC.
inline int64_t local_seconds(const LocalDateTime& t) { return days_from_civil(t.date) * 86'400 + t.seconds; }

}  // namespace orvak::notetaker::calendar
