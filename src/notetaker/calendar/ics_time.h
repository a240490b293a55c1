#pragma once
// iCalendar DATE and DATE-TIME values with their zone, and their conversion to UTC epoch
// milliseconds. Zone names from feeds (IANA names, path-prefixed names, VTIMEZONE aliases,
// Windows names, "(UTC+05:30) City" labels) all map onto an IANA zone, a fixed offset, UTC or
// the computer's own zone; an unknown zone is read as UTC with a warning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "notetaker/calendar/civil.h"
#include "notetaker/calendar/content_lines.h"

namespace date {
class time_zone;
}

namespace orvak::notetaker::calendar {

enum class ZoneKind { utc, named, fixed, floating };

struct IcsZone {
  ZoneKind kind = ZoneKind::floating;
  const date::time_zone* named = nullptr;  // for `named`: a zone of the system tz database
  int32_t offset_seconds = 0;              // for `fixed`: east of UTC, -86,399..86,399

  static IcsZone utc() { return {ZoneKind::utc, nullptr, 0}; }
  static IcsZone floating() { return {ZoneKind::floating, nullptr, 0}; }
  static IcsZone fixed(int32_t offset) { return {ZoneKind::fixed, nullptr, offset}; }
};

// The IANA name of a `named` zone ("" for the others).
std::string zone_name(const IcsZone& zone);

// A calendar date (all-day values) or a wall-clock date-time with its zone.
struct IcsTime {
  bool is_date = false;
  LocalDateTime local;  // a date has 00:00:00
  IcsZone zone;         // floating for a date
};

// VTIMEZONE TZID -> its X-LIC-LOCATION, both trimmed.
using TzidAliases = std::unordered_map<std::string, std::string>;

std::optional<IcsTime> parse_ics_datetime(std::string_view value, const std::string* tzid, bool date_only,
                                          const TzidAliases& aliases);
// Reads a whole property: its first VALUE (DATE in any case) and first TZID parameter.
std::optional<IcsTime> parse_time_property(const IcsProperty& property, const TzidAliases& aliases);
// Whether a VALUE parameter value says DATE.
bool is_date_value(const IcsProperty& property);

// Gaps are read one hour later; in an overlap the earlier instant wins. Nothing when the
// reading is outside the supported years or still does not exist an hour later.
std::optional<int64_t> to_utc_ms(const LocalDateTime& local, const IcsZone& zone);
// The same for a reading in the computer's own zone: TZ (a zone name or a POSIX rule string),
// else /etc/localtime, else /etc/timezone, else UTC.
std::optional<int64_t> local_to_utc_ms(const LocalDateTime& local);

// An IANA zone or link name of the system tz database (case-sensitive), or nullptr.
const date::time_zone* find_iana_zone(std::string_view name);

}  // namespace orvak::notetaker::calendar
