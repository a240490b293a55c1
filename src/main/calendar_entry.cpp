// The calendar fetch as a library of its own (libcurl and the time-zone rules come with it),
// opened by a mode on its first calendar request. Its records go to the opener's log.
#include "log/forward.h"
#include "notetaker/calendar/on_demand/fetch_on_demand.h"

extern "C" __attribute__((visibility("default"))) void orvak_calendar_fetch(orvak::notetaker::calendar::FetchCall& call) {
  using namespace orvak;
  log::forward_once(call.log_enabled, call.log_write);
  auto fetched = notetaker::calendar::fetch_calendar_feeds(*call.urls, call.from_ms, call.to_ms, *call.options);
  *call.events = std::move(fetched.events);
  if (call.failures) *call.failures = std::move(fetched.failures);
}
