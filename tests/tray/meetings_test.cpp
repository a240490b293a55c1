// Which calendar events the tray lists and how their times read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "tests/support/scoped_locale.h"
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
    // The desktop's locale decides how a time reads; the cases read the interface's own
    // English clock, which a session without a locale gets, unless they choose one.
    env_.emplace(orvak::test::EnvOverrides{{"TZ", "Europe/Berlin"}, {"LC_ALL", "C"}, {"LC_TIME", std::nullopt}});
    tzset();
  }
  void TearDown() override {
    env_.reset();
    tzset();
  }

private:
  std::optional<orvak::test::ScopedEnv> env_;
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

// The meeting times read as the desktop's locale writes a time of day: a 24-hour clock in
// German, French and Japanese, a 12-hour one with its day half in American English and Arabic.
// None drops the day half that tells morning from evening.
TEST_F(TrayMeetings, TimesFollowTheLocaleClock) {
  struct Case {
    const char* locale;
    const char* label;
  };
  const std::int64_t now = local_ms(2026, 3, 10, 8, 0);
  const std::vector<CalendarEvent> events = {event("evening", local_ms(2026, 3, 10, 21, 30), local_ms(2026, 3, 10, 22, 5))};
  for (const Case& c : {Case{"de_DE.UTF-8", "Today  21:30 - 22:05"}, Case{"fr_FR.UTF-8", "Today  21:30 - 22:05"},
                        Case{"ja_JP.UTF-8", "Today  21:30 - 22:05"}, Case{"en_US.UTF-8", "Today  9:30pm - 10:05pm"},
                        Case{"ar_EG.UTF-8", "Today  9:30 م - 10:05 م"}}) {
    orvak::test::ScopedLocale locale(c.locale);
    ORVAK_ASSERT_LOCALE(locale, c.locale);
    auto listed = tray_meetings(events, now);
    ASSERT_EQ(listed.size(), 1u) << c.locale;
    EXPECT_EQ(listed[0].time_label, c.label) << c.locale;
  }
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
