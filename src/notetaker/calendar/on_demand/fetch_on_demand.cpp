#include "notetaker/calendar/on_demand/fetch_on_demand.h"

#include <dlfcn.h>

#include "program_library/program_library.h"

namespace orvak::notetaker::calendar {
namespace {

Result<FetchEntry> open_entry() {
  auto library = program_library::open("calendar");
  if (!library) return fail(library.error());
  auto entry = reinterpret_cast<FetchEntry>(::dlsym(*library, kFetchEntryName));
  if (!entry) return fail("the calendar library has no entry");
  return entry;
}

}  // namespace

Result<std::vector<CalendarEvent>> fetch_calendar_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                            int64_t to_ms, const FetchOptions& options) {
  // Opened once: a library that could not be opened is not tried again by this process.
  static const Result<FetchEntry> entry = open_entry();
  if (!entry) return fail("cannot load the calendar library: " + entry.error());
  std::vector<CalendarEvent> events;
  FetchCall call{&urls, from_ms, to_ms, &options, &events, &log::enabled, &log::write};
  (*entry)(call);
  return events;
}

}  // namespace orvak::notetaker::calendar
