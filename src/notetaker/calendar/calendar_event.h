#pragma once
// One calendar occurrence, already expanded from its recurrence and expressed in UTC: the unit
// in which the notetaker, its pages and the MCP server see a calendar. Every holder keeps its
// own copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvak::notetaker::calendar {

struct CalendarEvent {
  // "{UID}_{start of the recurrence slot, RFC 3339 UTC to the second}". A moved occurrence
  // keeps the id of the slot it replaced.
  std::string id;
  std::string title;     // SUMMARY, trimmed; "(No title)" when missing
  int64_t start_ms = 0;  // UTC epoch milliseconds
  int64_t end_ms = 0;    // UTC epoch milliseconds (DTEND or DTSTART + DURATION; default + 30 min)
  bool all_day = false;
  std::optional<std::string> join_url;  // first video-meeting link found
  std::vector<std::string> attendees;   // names or addresses, organizer first, no repeats, at most 20
  bool declined = false;                // the calendar's owner declined

  bool operator==(const CalendarEvent&) const = default;
};

// Orders by start, end, title and id (texts byte by byte) and keeps the first event of each id.
// Stable: of two copies that agree in all four, the earlier in the input stays.
std::vector<CalendarEvent> sort_dedup_events(std::vector<CalendarEvent> events);

// The compact JSON object of one event, keys in field order, "join_url" null when absent.
// Written only, never read back.
void serialize_calendar_event(const CalendarEvent& event, std::string& out);
// A JSON array of such objects with no white space; "[]" for none.
std::string events_to_json(const std::vector<CalendarEvent>& events);

}  // namespace orvak::notetaker::calendar
