#pragma once
// Small builders shared by the calendar tests: instants written as UTC readings, and feeds
// written line by line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/civil.h"
#include "notetaker/calendar/content_lines.h"

namespace orvak::notetaker::testing {

// UTC epoch milliseconds of a UTC reading.
inline int64_t utc_ms(int32_t y, uint32_t mo, uint32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
  return (calendar::days_from_civil(calendar::CivilDate{y, mo, d}) * 86'400 + h * 3600 + mi * 60 + s) * 1000;
}

inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 86'400'000;

// Lines joined with CR LF, as feeds are written.
inline std::string ics(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// One VEVENT inside a VCALENDAR.
inline std::string feed_of_events(const std::vector<std::vector<std::string>>& events,
                                  const std::vector<std::string>& calendar_lines = {}) {
  std::string out = "BEGIN:VCALENDAR\r\n";
  for (const auto& l : calendar_lines) out += l + "\r\n";
  for (const auto& e : events) {
    out += "BEGIN:VEVENT\r\n";
    for (const auto& l : e) out += l + "\r\n";
    out += "END:VEVENT\r\n";
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

inline std::vector<calendar::IcsProperty> props_of(std::initializer_list<std::string_view> lines) {
  return calendar::read_content_lines(ics(lines));
}

inline std::vector<std::string> ids(const std::vector<calendar::CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

}  // namespace orvak::notetaker::testing
