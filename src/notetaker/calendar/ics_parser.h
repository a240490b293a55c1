#pragma once
// A whole iCalendar feed into its ordered occurrences inside a time window. Lenient: a bad
// line, event or value is skipped, never the feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/content_lines.h"
#include "notetaker/calendar/ics_time.h"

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

}  // namespace orvak::notetaker::calendar
