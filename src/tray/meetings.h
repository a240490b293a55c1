#pragma once
// The upcoming meetings the tray lists, from the notetaker's cached calendar events.

#include <cstdint>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "tray/snapshot.h"

namespace orvak::tray {

// At most four events that have not ended by `now_ms` and start within 36 hours, in cache
// order; all-day and declined events are left out. Labels use the local time zone:
// "Today  9:00am - 9:30am".
std::vector<TrayMeetingEntry> tray_meetings(const std::vector<notetaker::calendar::CalendarEvent>& events,
                                            std::int64_t now_ms);

}  // namespace orvak::tray
