// The calendar fetch as a library of its own (libcurl and the time-zone rules come with it),
// opened by a mode on its first calendar request. Its records go to the opener's log.
#include <mutex>

#include "log/log.h"
#include "notetaker/calendar/on_demand/fetch_on_demand.h"

extern "C" __attribute__((visibility("default"))) void orvak_calendar_fetch(orvak::notetaker::calendar::FetchCall& call) {
  using namespace orvak;
  static std::once_flag forwarded;
  std::call_once(forwarded, [&call] {
    log::install_backend({[enabled = call.log_enabled](std::string_view target, log::Level level) {
                            return enabled(target, level);
                          },
                          [write = call.log_write](const log::Record& r) { write(r.target, r.level, r.message); }});
  });
  *call.events = notetaker::calendar::fetch_calendar(*call.urls, call.from_ms, call.to_ms, *call.options);
}
