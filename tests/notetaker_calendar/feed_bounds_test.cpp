// Feeds inside the transfer limits that once took minutes or gigabytes to read, written by
// small generators: each gives its right meetings, and a feed past a bound of the reading is
// reported with a clear reason.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "notetaker/calendar/calendar_fetch.h"
#include "notetaker/calendar/ics_parser.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"

namespace orvak::notetaker::feed_bounds {
namespace {

using notetaker::testing::ids;
using notetaker::testing::kDayMs;
using notetaker::testing::kHourMs;
using notetaker::testing::utc_ms;

// The notetaker's window around 2 June 2025 00:00 UTC: an hour back, 48 hours ahead.
const int64_t kNow = utc_ms(2025, 6, 2);
const int64_t kFrom = kNow - kHourMs;
const int64_t kTo = kNow + 48 * kHourMs;

std::string event(const std::string& uid, const std::vector<std::string>& lines) {
  std::string out = "BEGIN:VEVENT\r\nUID:" + uid + "\r\n";
  for (const auto& l : lines) out += l + "\r\n";
  return out + "END:VEVENT\r\n";
}

std::string calendar_of(const std::string& body) { return "BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n"; }

// One meeting on 2 June 2025 at 10:00 UTC, to show the rest of a feed did not hide it.
const std::string kMeeting =
    event("meeting", {"SUMMARY:Planning", "DTSTART:20250602T100000Z", "DTEND:20250602T110000Z",
                      "LOCATION:https://acme.zoom.us/j/8123456789"});

calendar::ParsedFeed parse(const std::string& text, const calendar::FeedLimits& limits = {}) {
  return calendar::parse_ics_feed(text, kFrom, kTo, limits);
}

class FeedBounds : public ::testing::Test {
protected:
  test::ScopedEnv tz_{{{"TZ", "UTC"}}};
  test::LogCapture logs_;
};

TEST_F(FeedBounds, UnmatchedBeginAndEndLinesAreReadInLinearTime) {
  std::string body;
  for (int i = 0; i < 100'000; ++i) body += "BEGIN:X-OPEN\r\n";
  body += kMeeting;
  for (int i = 0; i < 100'000; ++i) body += "END:X-NEVER-OPENED\r\n";
  // Ends of components deep in the stack unwind it once.
  for (int i = 0; i < 50'000; ++i) body += "BEGIN:VALARM\r\nBEGIN:X-A\r\nEND:VALARM\r\n";
  auto parsed = parse(calendar_of(body));
  EXPECT_TRUE(parsed.is_calendar);
  EXPECT_EQ(parsed.error, std::nullopt);
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"meeting_2025-06-02T10:00:00Z"}));
  ASSERT_EQ(parsed.events.size(), 1u);
  EXPECT_EQ(parsed.events[0].join_url, "https://acme.zoom.us/j/8123456789");
}

TEST_F(FeedBounds, RulesThatNeverMatchCostNothing) {
  std::string body = kMeeting;
  for (int i = 0; i < 1'000; ++i) {
    body += event(fmt::format("never-{}", i),
                  {"DTSTART;TZID=Europe/Berlin:19000101T090000", "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"});
  }
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.error, std::nullopt);
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"meeting_2025-06-02T10:00:00Z"}));
}

TEST_F(FeedBounds, HugeCountsInAZoneAreCountedNotStepped) {
  std::string body;
  for (int i = 0; i < 1'000; ++i) {
    body += event(fmt::format("count-{}", i),
                  {"DTSTART;TZID=Europe/Berlin:19000101T090000", "RRULE:FREQ=DAILY;COUNT=4000000000"});
  }
  // Filtered by month and day, counted month by month.
  for (int i = 0; i < 500; ++i) {
    body += event(fmt::format("june-{}", i), {"DTSTART;TZID=Europe/Berlin:19000101T090000",
                                              "RRULE:FREQ=DAILY;BYMONTH=6;BYMONTHDAY=2,3;COUNT=4000000000"});
  }
  // 09:00 in Berlin's summer is 07:00 UTC: two mornings in the window for each series.
  body += event("weekly", {"DTSTART;TZID=Europe/Berlin:19000101T090000", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU;COUNT=4000000000"});
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.error, std::nullopt);
  ASSERT_EQ(parsed.events.size(), 3'002u);
  EXPECT_EQ(parsed.events.front().start_ms, kNow + 7 * kHourMs);
  EXPECT_EQ(parsed.events.back().start_ms, kNow + kDayMs + 7 * kHourMs);
  std::size_t weekly = 0;
  for (const auto& e : parsed.events) weekly += e.id.rfind("weekly_", 0) == 0;
  EXPECT_EQ(weekly, 2u);  // Monday 2 and Tuesday 3 June
}

TEST_F(FeedBounds, YearlyRulesWithEveryWeekdayFromYearOne) {
  std::string body;
  for (int i = 0; i < 300; ++i) {
    body += event(fmt::format("daily-{}", i),
                  {"DTSTART:00010101T090000Z", "RRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"});
  }
  for (int i = 0; i < 300; ++i) {
    body += event(fmt::format("counted-{}", i),
                  {"DTSTART:00010101T090000Z", "RRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=4000000000"});
  }
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.error, std::nullopt);
  ASSERT_EQ(parsed.events.size(), 1'200u);
  for (const auto& e : parsed.events) {
    EXPECT_TRUE(e.start_ms == kNow + 9 * kHourMs || e.start_ms == kNow + kDayMs + 9 * kHourMs) << e.id;
  }
}

TEST_F(FeedBounds, AFiveMegabyteRuleIsReadByItsDistinctValues) {
  std::string by_day = "MO,TU,WE,TH,FR,SA,SU";
  std::string by_month_day = "1";
  std::string by_set_pos = "1";
  while (by_day.size() < 2'000'000) by_day += ",MO,TU,WE,TH,FR,SA,SU,1MO,-1SU,+2TU,53FR";
  while (by_month_day.size() < 1'000'000) by_month_day += ",1,2,3,-1,-2,31,15";
  for (int i = 2; by_set_pos.size() < 1'500'000; ++i) by_set_pos += fmt::format(",{},-{}", i % 1000, i % 1000);
  std::string body = kMeeting;
  body += event("days", {"DTSTART:20200101T090000Z", "RRULE:FREQ=YEARLY;BYDAY=" + by_day});
  body += event("month-days", {"DTSTART:20200101T080000Z", "RRULE:FREQ=YEARLY;BYMONTHDAY=" + by_month_day});
  body += event("positions", {"DTSTART:20200101T070000Z",
                              "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;BYSETPOS=" + by_set_pos});
  const std::string text = calendar_of(body);
  ASSERT_LE(text.size(), calendar::kFeedSizeLimit);
  auto parsed = parse(text);
  EXPECT_EQ(parsed.error, std::nullopt);
  // Every day at 09:00 and at 07:00 (every position of the month), and on the 2nd and 3rd at 08:00.
  EXPECT_EQ(ids(parsed.events),
            (std::vector<std::string>{"positions_2025-06-02T07:00:00Z", "month-days_2025-06-02T08:00:00Z",
                                      "days_2025-06-02T09:00:00Z", "meeting_2025-06-02T10:00:00Z",
                                      "positions_2025-06-03T07:00:00Z", "month-days_2025-06-03T08:00:00Z",
                                      "days_2025-06-03T09:00:00Z"}));
}

TEST_F(FeedBounds, AFiveMegabyteFeedOfYearlyEvents) {
  std::string body;
  std::vector<std::string> expected;
  for (int i = 0; body.size() < calendar::kFeedSizeLimit - 200; ++i) {
    const int month = 1 + i % 12;
    const int day = 1 + i % 28;
    const std::string uid = fmt::format("y{}", i);
    body += event(uid, {fmt::format("DTSTART:{:04}0101T1200{:02}Z", 1 + i % 2000, i % 60),
                        fmt::format("RRULE:FREQ=YEARLY;BYMONTH={};BYMONTHDAY={}", month, day)});
    if (month == 6 && (day == 2 || day == 3)) expected.push_back(fmt::format("{}_2025-06-0{}T12:00:{:02}Z", uid, day, i % 60));
  }
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.error, std::nullopt);
  std::vector<std::string> got = ids(parsed.events);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(got, expected);
}

TEST_F(FeedBounds, AFiveMegabyteFeedOfPlainEvents) {
  std::string body = kMeeting;
  int events = 1;
  for (int i = 0; body.size() < calendar::kFeedSizeLimit - 200; ++i, ++events) {
    // As short as an event can be written: no UID, bare line feeds.
    body += fmt::format("BEGIN:VEVENT\nDTSTART:2024{:02}{:02}T{:02}0000Z\nEND:VEVENT\n", 1 + i % 12, 1 + i % 28, i % 24);
  }
  EXPECT_GT(events, 100'000);
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.error, std::nullopt);
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"meeting_2025-06-02T10:00:00Z"}));
}

TEST_F(FeedBounds, EveryExcludedDateStillCounts) {
  std::string exdates = "20250603T090000";
  while (exdates.size() < 3'000'000) exdates += ",19990101T090000,20300101T090000";
  auto parsed = parse(calendar_of(event("d", {"DTSTART;TZID=America/New_York:19500101T090000", "RRULE:FREQ=DAILY",
                                              "EXDATE;TZID=America/New_York:" + exdates})));
  EXPECT_EQ(parsed.error, std::nullopt);
  // 09:00 in New York's summer is 13:00 UTC; the 3rd is excluded.
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"d_2025-06-02T13:00:00Z"}));
}

// Events that repeat more often than daily are not shown; the feed says how many were left
// out, unless they start after the window (they could not have been in it).
TEST_F(FeedBounds, EventsRepeatingMoreOftenThanDailyAreNamedAsLeftOut) {
  const std::string hourly = event("h", {"DTSTART:20250601T090000Z", "RRULE:FREQ=HOURLY"});
  const std::string minutely = event("m", {"DTSTART:20250101T090000Z", "RRULE:FREQ=MINUTELY;INTERVAL=5"});
  const std::string later = event("l", {"DTSTART:20250701T090000Z", "RRULE:FREQ=SECONDLY"});
  const std::string other = event("o", {"DTSTART:20250601T090000Z", "RRULE:FREQ=FORTNIGHTLY"});
  struct Case {
    std::string body;
    std::optional<std::string> error;
    std::vector<std::string> ids;
  } cases[] = {
      {hourly, "1 recurring event repeats more often than daily and was left out", {}},
      {kMeeting + hourly + minutely, "2 recurring events repeat more often than daily and were left out",
       {"meeting_2025-06-02T10:00:00Z"}},
      {kMeeting + later, std::nullopt, {"meeting_2025-06-02T10:00:00Z"}},
      {kMeeting + other, std::nullopt, {"meeting_2025-06-02T10:00:00Z"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(calendar_of(c.body));
    EXPECT_EQ(parsed.error, c.error) << c.body;
    EXPECT_EQ(ids(parsed.events), c.ids) << c.body;
  }
}

TEST_F(FeedBounds, MoreMeetingsThanTheWindowHoldsAreCut) {
  std::string body;
  for (int i = 0; i < 6'000; ++i) {
    body += event(fmt::format("m{}", i), {fmt::format("DTSTART:20250602T{:02}{:02}00Z", i % 24, i % 60)});
  }
  auto parsed = parse(calendar_of(body));
  EXPECT_EQ(parsed.events.size(), 5'000u);
  EXPECT_EQ(parsed.error, "more than 5000 meetings fall in the time window; the rest were left out");
}

TEST_F(FeedBounds, WorkPastABoundIsReportedAndWhatWasFoundKept) {
  // A series whose occurrences last 50 years looks at every day of them before the window.
  std::string heavy = event("heavy", {"DTSTART:19000101T090000Z", "DTEND:19500101T090000Z",
                                      "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"});
  calendar::FeedLimits limits;
  limits.expansion.steps_per_event = 10'000;
  auto parsed = parse(calendar_of(kMeeting + heavy), limits);
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"meeting_2025-06-02T10:00:00Z"}));
  EXPECT_EQ(parsed.error,
            "a recurring event needs too much work to expand and was cut short; some of its meetings may be missing");

  // Occurrences of a year: a year of days each.
  std::string many = kMeeting;
  for (int i = 0; i < 1'000; ++i) {
    many += event(fmt::format("h{}", i), {"DTSTART:19000101T090000Z", "DTEND:19010101T090000Z",
                                          "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"});
  }
  limits = {};
  limits.expansion.steps_per_feed = 50'000;
  parsed = parse(calendar_of(many), limits);
  EXPECT_EQ(ids(parsed.events), (std::vector<std::string>{"meeting_2025-06-02T10:00:00Z"}));
  EXPECT_EQ(parsed.error, "the feed's recurring events need too much work to expand; some meetings may be missing");
  // With the default bounds the same feed is read whole.
  parsed = parse(calendar_of(many));
  EXPECT_EQ(parsed.error, std::nullopt);

  // A reading that has run out of time stops at its next look at the clock.
  std::string plain;
  for (int i = 0; i < 1'000; ++i) plain += event(fmt::format("t{}", i), {"DTSTART:20250602T120000Z"});
  limits = {};
  limits.time_limit = std::chrono::milliseconds(0);
  parsed = parse(calendar_of(plain), limits);
  EXPECT_LT(parsed.events.size(), 1'000u);
  EXPECT_EQ(parsed.error, "reading the feed took too long and was stopped; some meetings may be missing");
}

TEST_F(FeedBounds, WhatIsNoCalendar) {
  EXPECT_FALSE(parse("<!DOCTYPE html><html><body>Sign in</body></html>").is_calendar);
  EXPECT_FALSE(parse("").is_calendar);
  EXPECT_FALSE(parse("{\"error\": \"not found\"}").is_calendar);
  EXPECT_TRUE(parse("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").is_calendar);
  // Bare events are a calendar too, as the reader has always taken them.
  EXPECT_TRUE(parse(kMeeting).is_calendar);
  EXPECT_EQ(parse(kMeeting).events.size(), 1u);
}

}  // namespace
}  // namespace orvak::notetaker::feed_bounds
