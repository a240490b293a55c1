#pragma once
// The Home page's numbers: what one dictation adds to its day, and how the per-day rows turn
// into the totals, the pace and the streak. Local time is glibc's (TZ or the system zone).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "managers/history/entry.h"

namespace orvak::managers::dictation_stats {

struct DictationStats {
  // Words dictated, all time.
  std::int64_t total_words = 0;
  // Average speaking pace over every timed dictation, or None before
  // there is at least a second of timed audio.
  std::optional<std::int64_t> words_per_minute;
  // Consecutive days with at least one dictation, ending today or
  // yesterday.
  std::int64_t day_streak = 0;
  // Today's dictations still in history, newest first.
  std::vector<history::HistoryEntry> today;
  // The signed-in user's first name, when the OS offers it cheaply.
  std::optional<std::string> first_name;
};

// Tokens between runs of Unicode white space: each kana or CJK ideograph is a word, and a token
// adds one more when it holds any other letter or digit.
std::uint64_t dictation_word_count(std::string_view text);

// The recording's length from its WAV header; 0 when it cannot be read.
std::uint64_t recording_duration_ms(const std::filesystem::path& path);

// The local calendar date of a Unix time as "YYYY-MM-DD"; none when it cannot be represented.
std::optional<std::string> local_day(std::int64_t unix_seconds);
// A "YYYY-MM-DD" text as days since 1970-01-01; none when it is not a date.
std::optional<std::int64_t> parse_day(std::string_view day);

// The first instant of the local day holding `now`: when midnight happens twice the earlier,
// when the clock skips it `now` minus 86,400 s.
std::int64_t local_midnight(std::int64_t now);

// T * 60,000 / D rounded half away from zero, when T >= 1 and D >= 1,000 ms.
std::optional<std::int64_t> words_per_minute(std::int64_t timed_words, std::int64_t duration_ms);

// Days (as parse_day numbers) counted back from today, or from yesterday when today has none.
std::int64_t day_streak(const std::set<std::int64_t>& days, std::int64_t today);

}  // namespace orvak::managers::dictation_stats
