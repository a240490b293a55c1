#include "notetaker/calendar/calendar_event.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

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
    if (!seen.insert(e.id).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvak::notetaker::calendar
