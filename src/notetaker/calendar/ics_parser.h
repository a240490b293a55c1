#pragma once
// A whole iCalendar feed into its ordered occurrences inside a time window. Lenient: a bad
// line, event or value is skipped, never the feed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/content_lines.h"
#include "notetaker/calendar/ics_time.h"
#include "notetaker/calendar/occurrences.h"

namespace orvak::notetaker::calendar {

// What the reading stage keeps of a feed.
struct IcsCalendar {
  std::vector<std::vector<IcsProperty>> events;  // complete VEVENTs, own properties only
  std::optional<std::string> calendar_name;      // X-WR-CALNAME of the outermost VCALENDAR
  TzidAliases tzid_aliases;
};

IcsCalendar read_calendar(std::string_view text);

// The lower-cased mail address a calendar is named after, if it is one.
std::optional<std::string> calendar_owner(const std::optional<std::string>& calendar_name);

// An occurrence is inside the window when it starts before to_ms and ends after from_ms.
std::vector<CalendarEvent> parse_ics(std::string_view text, int64_t from_ms, int64_t to_ms);

// The bounds of reading one feed: its expansion work (per event and per feed, and a time
// limit), and how many occurrences it may place in the window.
struct FeedLimits {
  ExpansionLimits expansion;
  std::size_t occurrences_per_feed = 5'000;
  // From the start of the reading; none: no clock is read.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ParsedFeed {
  std::vector<CalendarEvent> events;
  // Why some of the feed's meetings may be missing: a bound was reached. The events found
  // until then are kept.
  std::optional<std::string> error;
  // The text holds a calendar (a VCALENDAR or a VEVENT): an HTML page or any other answer does not.
  bool is_calendar = false;
};

// parse_ics within bounds. The text is walked twice (once for the overrides and zone aliases,
// once for the events) and only one event's properties are held at a time.
ParsedFeed parse_ics_feed(std::string_view text, int64_t from_ms, int64_t to_ms, const FeedLimits& limits = {});

}  // namespace orvak::notetaker::calendar
