/*
 * Counts the words of a dictation, measures its recording, and turns Unix times and daily counts
 * into local days, a pace and a streak. Dates make a round trip: local_day writes a day as text,
 * parse_day checks such a text and numbers the day, and day_streak walks back over those numbers,
 * in which neighbouring dates differ by one. Nothing is kept between calls, and what cannot be
 * computed comes back as an empty optional or a fallback value.
 */
#include "managers/dictation_stats/dictation_stats.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "audio_toolkit/audio/wav.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::managers::dictation_stats {
namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, which puts the leap day last: January and February belong
  // to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135,080, so 584,388 + 135,080 - 719,468 gives day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// A token "日本語abc" counts 4, three ideographs and one for the letters; "don't" counts 1 and "--"
// counts 0.
std::uint64_t dictation_word_count(std::string_view text) {
  std::uint64_t count = 0;
  for (std::string_view token : utils::unicode_text::split_white_space(text)) {
    bool other = false;
    for (const auto& ch : utils::unicode_text::decode_utf8(token)) {
      if (is_cjk(ch.cp))
        ++count;
      else if (utils::unicode_text::is_alphabetic(ch.cp) || utils::unicode_text::is_numeric(ch.cp))
        other = true;
    }
    if (other) ++count;
  }
  return count;
}

std::uint64_t recording_duration_ms(const std::filesystem::path& path) { return audio_toolkit::audio::wav_duration_ms(path); }

std::optional<std::string> local_day(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits, a time that does not fit is refused instead of wrapped.
  if (static_cast<std::int64_t>(t) != unix_seconds) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  const std::int64_t year = std::int64_t{tm.tm_year} + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", year, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<std::int64_t> parse_day(std::string_view day) {
  // "%Y-%m-%d": digits, a hyphen, one or two digits, a hyphen, one or two digits.
  auto number = [&](std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
    // Reads up to max_digits digits and leaves pos behind them, so "2024-3-7" passes while
    // "20245-01-01" fails at the missing hyphen.
    std::size_t start = pos;
    out = 0;
    while (pos < day.size() && pos - start < max_digits && day[pos] >= '0' && day[pos] <= '9')
      out = out * 10 + (day[pos++] - '0');
    return pos > start;
  };
  std::size_t pos = 0;
  std::int64_t y = 0, m = 0, d = 0;
  if (!number(pos, 4, y) || pos >= day.size() || day[pos++] != '-') return std::nullopt;
  if (!number(pos, 2, m) || pos >= day.size() || day[pos++] != '-') return std::nullopt;
  if (!number(pos, 2, d) || pos != day.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const int last = kDays[m - 1] + (m == 2 && is_leap(y) ? 1 : 0);
  if (d > last) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::int64_t local_midnight(std::int64_t now) {
  const auto t = static_cast<std::time_t>(now);
  std::tm today{};
  if (!localtime_r(&t, &today)) return now - 86'400;
  // Midnight is tried as standard and as daylight time; a candidate counts when it maps back
  // to 00:00:00 of the same date, and the earlier of two is taken.
  std::optional<std::int64_t> best;
  // mktime shifts the result when tm_isdst is wrong for the date; the way back through localtime_r
  // then shows another hour and the candidate is dropped.
  for (int dst : {0, 1}) {
    std::tm probe{};
    probe.tm_year = today.tm_year;
    probe.tm_mon = today.tm_mon;
    probe.tm_mday = today.tm_mday;
    probe.tm_isdst = dst;
    const std::time_t candidate = std::mktime(&probe);
    if (candidate == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&candidate, &back)) continue;
    if (back.tm_year != today.tm_year || back.tm_mon != today.tm_mon || back.tm_mday != today.tm_mday ||
        back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0)
      continue;
    if (!best || candidate < *best) best = candidate;
  }
  return best.value_or(now - 86'400);
}

std::optional<std::int64_t> words_per_minute(std::int64_t timed_words, std::int64_t duration_ms) {
  if (timed_words < 1 || duration_ms < 1000) return std::nullopt;
  // 25 words in 8,000 ms are 187.5 a minute, which gives 188.
  return static_cast<std::int64_t>(std::round(static_cast<double>(timed_words) * 60'000.0 / static_cast<double>(duration_ms)));
}

std::int64_t day_streak(const std::set<std::int64_t>& days, std::int64_t today) {
  // With days 10, 11 and 12 the streak is 3 on day 12 and still 3 on day 13, but 0 on day 14.
  std::int64_t day = days.count(today) ? today : today - 1;
  std::int64_t streak = 0;
  while (days.count(day)) {
    ++streak;
    --day;
  }
  return streak;
}

}  // namespace orvak::managers::dictation_stats
