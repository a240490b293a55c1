// Which calendar events the tray lists and how their times read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tray/meetings.h"

namespace orvak::tray {
namespace {

using notetaker::calendar::CalendarEvent;

// Milliseconds of a local date and time (the test pins the zone).
std::int64_t local_ms(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

CalendarEvent event(std::string id, std::int64_t start, std::int64_t end) {
  CalendarEvent e;
  e.id = id;
  e.title = "Meeting " + id;
  e.start_ms = start;
  e.end_ms = end;
  return e;
}

class TrayMeetings : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(TrayMeetings, WindowLabelsAndFilters) {
  const std::int64_t now = local_ms(2026, 3, 10, 14, 0);
  const std::int64_t minute = 60'000, hour = 60 * minute;
  std::vector<CalendarEvent> events = {
      event("running", local_ms(2026, 3, 10, 13, 30), local_ms(2026, 3, 10, 14, 30)),
      event("ended", local_ms(2026, 3, 10, 12, 0), now),
      event("tomorrow", local_ms(2026, 3, 11, 9, 0), local_ms(2026, 3, 11, 9, 45)),
      event("late", now + 37 * hour, now + 38 * hour),
  };
  auto all_day = event("allday", now + hour, now + 2 * hour);
  all_day.all_day = true;
  auto declined = event("declined", now + hour, now + 2 * hour);
  declined.declined = true;
  events.push_back(all_day);
  events.push_back(declined);
  auto listed = tray_meetings(events, now);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (TrayMeetingEntry{"running", "Meeting running", "Today  1:30pm - 2:30pm"}));
  EXPECT_EQ(listed[1], (TrayMeetingEntry{"tomorrow", "Meeting tomorrow", "Tomorrow  9:00am - 9:45am"}));
}

TEST_F(TrayMeetings, OnlyTheFirstFourOfTheCacheOrder) {
  const std::int64_t now = local_ms(2026, 3, 10, 8, 0);
  std::vector<CalendarEvent> events;
  for (int i = 6; i > 0; --i) events.push_back(event(std::to_string(i), now + i * 600'000, now + i * 600'000 + 1));
  auto listed = tray_meetings(events, now);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].id, "6");
  EXPECT_EQ(listed[3].id, "3");
}

}  // namespace
}  // namespace orvak::tray
