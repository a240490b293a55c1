// The masked form of a calendar link outside the settings field: what the settings window
// shows for the same link.
#include <gtest/gtest.h>

#include "notetaker/calendar/on_demand/fetch_on_demand.h"

namespace orvak::notetaker::link_mask {
namespace {

TEST(CalendarLinkMask, ShowsTheHostAndTheLastSixCharactersOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://calendar.google.com/calendar/ical/abc%40group/private-123456/basic.ics",
       "calendar.google.com/••••••ic.ics"},
      {"webcal://P01-Calendars.icloud.com/published/2/AbCdEf", "P01-Calendars.icloud.com/••••••AbCdEf"},
      {"HTTPS://Example.COM:443/a/b/", "example.com/••••••/a/b"},
      {"http://example.com:8080", "example.com:8080/••••••"},
      {"not a link at all, really", "not a link at all, r••••••"},
      {"https://user:pw@host.example/x y.ics", "host.example/••••••0y.ics"},
      {"http://", "http://••••••"},
      {"  https://h.example/a/../feed.ics?token=1#x", "h.example/••••••ed.ics"},
      {"webcals://h.example", "h.example/••••••"},
      {"https://h.example/caf\u00e9.ics", "h.example/••••••A9.ics"},
      {"http://127.0.0.1:4321/broken.ics", "127.0.0.1:4321/••••••en.ics"},
      {"caf\u00e9 \U0001F600 is no link at all", "caf\u00e9 \U0001F600 is no link a••••••"},
  };
  for (const auto& [link, masked] : cases) EXPECT_EQ(calendar::mask_calendar_link(link), masked) << link;
}

// Links that would read the same are told apart by their place in the list, as the settings
// window shows them; a mask of its own is left as it is.
TEST(CalendarLinkMask, LinksThatWouldReadTheSameShowTheirPlace) {
  const std::vector<std::string> links = {"https://c.example/cal/first-secret/basic.ics", "https://o.example/team.ics",
                                          "https://c.example/cal/second-secret/basic.ics"};
  EXPECT_EQ(calendar::mask_calendar_links(links),
            (std::vector<std::string>{"c.example/••••••ic.ics (link 1)", "o.example/••••••am.ics",
                                      "c.example/••••••ic.ics (link 3)"}));
}

}  // namespace
}  // namespace orvak::notetaker::link_mask
