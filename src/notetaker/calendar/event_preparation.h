#pragma once
// One VEVENT made ready for occurrence generation: its start with its zone, length, recurrence
// rule, extra and excluded dates, title, people, whether the calendar's owner declined, and
// its meeting link. Events without a readable start or with a rule that is not a daily,
// weekly, monthly or yearly rule are dropped here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "notetaker/calendar/content_lines.h"
#include "notetaker/calendar/ics_time.h"

namespace orvak::notetaker::calendar {

enum class Frequency { daily = 0, weekly = 1, monthly = 2, yearly = 3 };
// MO = 0 ... SU = 6, as weekday_of counts.
enum class Weekday : uint32_t { mo = 0, tu, we, th, fr, sa, su };

struct ByDay {
  Weekday weekday = Weekday::mo;
  std::optional<int32_t> ordinal;  // never 0: 1MO the first Monday, -1FR the last Friday

  bool operator==(const ByDay&) const = default;
};

struct RecurrenceRule {
  Frequency freq = Frequency::daily;
  uint32_t interval = 1;
  std::optional<uint32_t> count;
  std::optional<int64_t> until_ms;
  std::vector<ByDay> by_day;
  std::vector<int32_t> by_month_day;  // -31..-1, 1..31
  std::vector<uint32_t> by_month;     // 1..12
  std::vector<int32_t> by_set_pos;    // non-zero
  Weekday wkst = Weekday::mo;
};

struct PreparedEvent {
  std::string uid;
  std::string title;
  CivilDate start_date;
  int32_t start_time = 0;  // seconds of the day, as written
  IcsZone start_zone;
  bool all_day = false;
  int64_t all_day_days = 1;  // 1..366
  int64_t duration_ms = 0;   // > 0
  std::optional<RecurrenceRule> rule;
  std::vector<IcsTime> rdates;
  std::unordered_set<int64_t> exdates;
  std::vector<std::string> attendees;  // at most 20
  bool declined = false;
  std::optional<std::string> join_url;
};

std::optional<PreparedEvent> prepare_event(const std::string& uid, const std::vector<IcsProperty>& properties,
                                           const TzidAliases& aliases, const std::optional<std::string>& owner);

// The instants a caller looks at: occurrences that start before to_ms and end after from_ms.
struct TimeWindow {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
};

// prepare_event in two halves, for a reader that only describes events it shows: the times
// (start, length, rule, extra and excluded dates; the same drops and messages), then title,
// people, the declined flag and the link. With a window, excluded dates that cannot touch it
// are not converted. An event dropped because its rule repeats more often than daily (hourly,
// by the minute or second) that starts before the window's end sets `*too_frequent`.
std::optional<PreparedEvent> prepare_event_times(const std::string& uid, const std::vector<IcsProperty>& properties,
                                                 const TzidAliases& aliases, const TimeWindow* window = nullptr,
                                                 bool* too_frequent = nullptr);
void describe_event(PreparedEvent& event, const std::vector<IcsProperty>& properties,
                    const std::optional<std::string>& owner);

// Whether a wall-clock reading may become an instant of an occurrence of `span_ms` that
// touches the window: zone offsets and clock changes move it by well under three days.
bool reading_may_touch(const LocalDateTime& local, int64_t span_ms, const TimeWindow& window);

// An RFC 5545 duration without months or years, in milliseconds (negative with a leading "-").
std::optional<int64_t> parse_duration_ms(std::string_view value);

std::optional<Weekday> parse_weekday(std::string_view text);

// The days of one month that a monthly or yearly rule names, in rule order, repeats kept.
std::vector<CivilDate> month_day_candidates(int32_t year, uint32_t month, const RecurrenceRule& rule,
                                            bool use_fallback, uint32_t fallback_day);
// All dates without an ordinal; else the n-th (1-based), or counted from the end when negative.
std::vector<CivilDate> pick_ordinal(const std::vector<CivilDate>& dates, std::optional<int32_t> ordinal);

}  // namespace orvak::notetaker::calendar
