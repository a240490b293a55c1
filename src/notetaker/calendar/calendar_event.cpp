/*
 * Puts events into one fixed order without repeated ids, and writes them as compact JSON. Sorting
 * comes before the removal of repeats, so the copy that stays is chosen by the events' contents,
 * not by where they stood in the input. The array writer calls the object writer for each event,
 * and both append to one growing string.
 */
#include "notetaker/calendar/calendar_event.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "utils/text.h"

namespace orvak::notetaker::calendar {

std::vector<CalendarEvent> sort_dedup_events(std::vector<CalendarEvent> events) {
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  std::stable_sort(events.begin(), events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return std::tie(a.start_ms, a.end_ms, a.title, a.id) < std::tie(b.start_ms, b.end_ms, b.title, b.id);
  });
  std::vector<CalendarEvent> out;
  out.reserve(events.size());
  std::unordered_set<std::string> seen;
  for (auto& e : events) {
    // The id is copied into the set before the event is moved out, so later events are compared
    // with intact ids. Of two events with id A starting at 1000 and 2000, the one at 1000 stays.
    if (!seen.insert(e.id).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

void serialize_calendar_event(const CalendarEvent& e, std::string& out) {
  auto text = [&out](std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    utils::append_json_quoted(out, value);
  };
  // The value goes in unquoted and unescaped, so it must already be valid JSON: a number, true,
  // false or null.
  auto raw = [&out](std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    out += value;
  };
  out += '{';
  text("id", e.id);
  out += ',';
  text("title", e.title);
  out += ',';
  raw("start_ms", std::to_string(e.start_ms));
  out += ',';
  raw("end_ms", std::to_string(e.end_ms));
  out += ',';
  raw("all_day", e.all_day ? "true" : "false");
  out += ',';
  if (e.join_url) text("join_url", *e.join_url);
  else raw("join_url", "null");
  out += ",\"attendees\":[";
  for (std::size_t i = 0; i < e.attendees.size(); ++i) {
    if (i) out += ',';
    utils::append_json_quoted(out, e.attendees[i]);
  }
  out += "],";
  raw("declined", e.declined ? "true" : "false");
  out += '}';
}

std::string events_to_json(const std::vector<CalendarEvent>& events) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    serialize_calendar_event(events[i], out);
  }
  out += ']';
  return out;
}

}  // namespace orvak::notetaker::calendar
