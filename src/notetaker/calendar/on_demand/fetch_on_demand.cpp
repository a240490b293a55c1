#include "notetaker/calendar/on_demand/fetch_on_demand.h"

#include "program_library/program_library.h"

namespace orvak::notetaker::calendar {

Result<std::vector<CalendarEvent>> fetch_calendar_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                            int64_t to_ms, const FetchOptions& options) {
  // Opened once: a library that could not be opened is not tried again by this process.
  static const Result<FetchEntry> entry = program_library::entry<FetchEntry>("calendar", kFetchEntryName);
  if (!entry) return fail("cannot load the calendar library: " + entry.error());
  std::vector<CalendarEvent> events;
  FetchCall call{&urls, from_ms, to_ms, &options, &events, &log::enabled, &log::write};
  (*entry)(call);
  return events;
}

}  // namespace orvak::notetaker::calendar
