#pragma once
// The occurrences of one prepared event inside a time window: its DTSTART, its rule's
// instances and its RDATEs, less its EXDATEs and the starts that overrides took over. Bounded
// at 200,000 rule periods and 500 occurrences per event.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/event_preparation.h"

namespace orvak::notetaker::calendar {

std::vector<CalendarEvent> generate_occurrences(const PreparedEvent& prepared,
                                                const std::unordered_set<int64_t>* overridden, int64_t from_ms,
                                                int64_t to_ms);

// A changed single occurrence: its own times, the id of the slot it replaces.
std::optional<CalendarEvent> build_override_event(const PreparedEvent& prepared, int64_t recurrence_id_ms,
                                                  int64_t from_ms, int64_t to_ms);

CalendarEvent make_calendar_event(const PreparedEvent& prepared, int64_t id_ms, int64_t start_ms, int64_t end_ms);

}  // namespace orvak::notetaker::calendar
