/*
 * Runs small feeds, built line by line or read from copied calendar files, through the two levels
 * of the reader and compares what comes out. read_calendar is checked for what it collects before
 * any time is worked out: the properties of each event, the calendar's name and the time zone
 * aliases. parse_ics is checked for the finished meetings in a time window, where zones, repeat
 * rules, exclusions and overrides have been applied. The results depend on the TZ variable and on
 * captured log lines, so a shared fixture sets up both for each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "notetaker/calendar/ics_parser.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::notetaker {
namespace {

using testing::ics;
using testing::ids;
using testing::kDayMs;
using testing::kHourMs;
using testing::utc_ms;

// Thirty years, wide enough that a dropped meeting in most tests is the work of the rule under
// test and not of the window. Tests about the window itself, or about older series, pass their own
// bounds.
const int64_t kFrom = utc_ms(2000, 1, 1);
const int64_t kTo = utc_ms(2030, 1, 1);

// Floating times and all-day dates are read in the computer's zone, so without a fixed TZ the
// expected instants would differ from one machine to the next.
class IcsParser : public ::testing::Test {
protected:
  test::ScopedEnv tz_{{{"TZ", "UTC"}}};
  // GoogleTest builds a new fixture object for each test, so a count of log lines starts from zero
  // in each.
  test::LogCapture logs_;
};

TEST_F(IcsParser, EmptyWindowReadsNothing) {
  // The event is well formed, so it is only the window, whose two ends are equal, that leaves the
  // result empty.
  EXPECT_TRUE(calendar::parse_ics(ics({"BEGIN:VEVENT", "UID:a", "DTSTART:20250101T100000Z", "END:VEVENT"}), kTo, kTo).empty());
  EXPECT_TRUE(calendar::parse_ics("", kFrom, kTo).empty());
}

// Works on read_calendar alone, because its events are still plain property lists: a property that
// landed in the wrong component shows up as a wrong size or a wrong first entry.
TEST_F(IcsParser, ComponentStackForgiveness) {
  // A missing END:VALARM is forgiven; TRIGGER stays out of the event.
  auto cal = calendar::read_calendar(ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:a", "BEGIN:VALARM", "TRIGGER:-PT15M",
                                "END:VEVENT", "END:VCALENDAR"}));
  // END:VEVENT closes the open VALARM together with the event. Only UID is left, since TRIGGER was
  // read while VALARM was innermost.
  ASSERT_EQ(cal.events.size(), 1u);
  ASSERT_EQ(cal.events[0].size(), 1u);
  EXPECT_EQ(cal.events[0][0].name, "UID");

  // A second BEGIN:VEVENT discards the first; a VEVENT that never ends is dropped.
  cal = calendar::read_calendar(ics({"BEGIN:VEVENT", "UID:first", "BEGIN:VEVENT", "UID:second", "END:VEVENT", "BEGIN:VEVENT",
                           "UID:cut"}));
  // Of the three VEVENTs begun, just the one with both its own BEGIN and END comes out.
  ASSERT_EQ(cal.events.size(), 1u);
  EXPECT_EQ(cal.events[0][0].value, "second");

  // END:VCALENDAR pops VEVENT: later properties are ignored, the END:VEVENT still completes it.
  cal = calendar::read_calendar(ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:a", "END:VCALENDAR", "SUMMARY:lost", "END:VEVENT"}));
  // The single property is UID; SUMMARY came when no VEVENT was open any more and went nowhere.
  ASSERT_EQ(cal.events.size(), 1u);
  ASSERT_EQ(cal.events[0].size(), 1u);

  // An END without its BEGIN leaves the stack alone.
  cal = calendar::read_calendar(ics({"BEGIN:VCALENDAR", "END:VTODO", "X-WR-CALNAME:Still top", "END:VCALENDAR"}));
  // Had END:VTODO closed the VCALENDAR, the name would have been read outside it and lost.
  EXPECT_EQ(cal.calendar_name, "Still top");
}

TEST_F(IcsParser, CalendarNameAndOwner) {
  // The raw string carries the backslash as a feed would write it. The reader removes the escape,
  // so the name has a plain comma.
  auto name = calendar::read_calendar(ics({"BEGIN:VCALENDAR", R"(X-WR-CALNAME:Jane\, Work)", "END:VCALENDAR"})).calendar_name;
  EXPECT_EQ(name, "Jane, Work");
  // A name that is not a mail address gives no owner.
  EXPECT_FALSE(calendar::calendar_owner(name));
  // Inside a VEVENT or a nested VCALENDAR it names nothing.
  EXPECT_FALSE(calendar::read_calendar(ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "X-WR-CALNAME:a@b.c", "END:VEVENT", "END:VCALENDAR"}))
                   .calendar_name);
  EXPECT_FALSE(calendar::read_calendar(ics({"BEGIN:VCALENDAR", "BEGIN:VCALENDAR", "X-WR-CALNAME:a@b.c", "END:VCALENDAR",
                                  "END:VCALENDAR"}))
                   .calendar_name);
  // An owner is trimmed and put in lower case. It needs exactly one @ with text before it, a
  // domain with a dot that is neither its first nor its last character, and no space inside,
  // including the wide U+3000 space.
  const std::vector<std::pair<std::string, std::optional<std::string>>> owners = {
      {"Jane.Doe@Example.COM", "jane.doe@example.com"},
      {"  jane@example.com ", "jane@example.com"},
      {"jane.example.com", std::nullopt},
      {"@example.com", std::nullopt},
      {"a@b@example.com", std::nullopt},
      {"jane@example", std::nullopt},
      {"jane@.example.com", std::nullopt},
      {"jane@example.com.", std::nullopt},
      {"jane doe@example.com", std::nullopt},
      {"jane@exa\u3000mple.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [n, owner] : owners) EXPECT_EQ(calendar::calendar_owner(n), owner) << n;
}

// An alias is made when X-LIC-LOCATION comes after TZID directly in the VTIMEZONE. The first block
// has them the other way round and gives none; in the second, both values are trimmed, and the
// pair inside STANDARD neither replaces the outer one nor adds its own.
TEST_F(IcsParser, TimezoneAliases) {
  auto cal = calendar::read_calendar(ics({"BEGIN:VCALENDAR", "BEGIN:VTIMEZONE", "X-LIC-LOCATION:Europe/Paris", "TZID:Before",
                                "END:VTIMEZONE", "BEGIN:VTIMEZONE", "TZID: After ", "X-LIC-LOCATION: America/New_York ",
                                "BEGIN:STANDARD", "TZID:Inner", "X-LIC-LOCATION:Asia/Tokyo", "END:STANDARD",
                                "END:VTIMEZONE", "END:VCALENDAR"}));
  EXPECT_EQ(cal.tzid_aliases, (calendar::TzidAliases{{"After", "America/New_York"}}));
  // The alias decides, not X-WR-TIMEZONE: 09:00 in New York's winter (UTC-5) is 14:00 UTC, while
  // Tokyo (UTC+9) would have given 00:00.
  auto events = calendar::parse_ics(ics({"BEGIN:VCALENDAR", "X-WR-TIMEZONE:Asia/Tokyo", "BEGIN:VTIMEZONE", "TZID:Custom",
                               "X-LIC-LOCATION:America/New_York", "END:VTIMEZONE", "BEGIN:VEVENT", "UID:a",
                               "DTSTART;TZID=Custom:20250115T090000", "END:VEVENT", "END:VCALENDAR"}),
                          kFrom, kTo);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].start_ms, utc_ms(2025, 1, 15, 14));
}

// An event with a missing or blank UID is named by its place in the feed, counted from zero over
// all events. The fourth is therefore no-uid-3, although only two before it lacked a UID. STATUS
// is compared without regard to case and the first one counts, so "kept" stays; a cancelled event
// without a RECURRENCE-ID takes its whole series with it.
TEST_F(IcsParser, UidsAndCancellation) {
  auto feed = testing::feed_of_events({
      {"DTSTART:20250101T100000Z"},
      {"UID:  ", "DTSTART:20250102T100000Z"},
      {"UID:x", "DTSTART:20250103T100000Z"},
      {"DTSTART:20250104T100000Z"},
      {"UID:gone", "STATUS:Cancelled", "DTSTART:20250105T100000Z", "RRULE:FREQ=DAILY;COUNT=3"},
      {"UID:kept", "STATUS:CONFIRMED", "STATUS:CANCELLED", "DTSTART:20250106T100000Z"},
      {"UID:x", "DTSTART:20250103T100000Z"},  // the same VEVENT twice gives one occurrence
  });
  EXPECT_EQ(ids(calendar::parse_ics(feed, kFrom, kTo)),
            (std::vector<std::string>{"no-uid-0_2025-01-01T10:00:00Z", "no-uid-1_2025-01-02T10:00:00Z",
                                      "x_2025-01-03T10:00:00Z", "no-uid-3_2025-01-04T10:00:00Z",
                                      "kept_2025-01-06T10:00:00Z"}));
}

// An override is tied to its series by UID and by the exact instant in RECURRENCE-ID. It replaces
// the occurrence at that instant, or removes it when cancelled, and stands by itself when there is
// nothing to replace.
TEST_F(IcsParser, OverridesAndCancelledOccurrences) {
  // Gives 10:00 UTC on each day from 1 to 5 January; the overrides below are aimed at these
  // instants.
  const std::vector<std::string> series = {"UID:s", "SUMMARY:Series", "DTSTART:20250101T100000Z",
                                           "RRULE:FREQ=DAILY;COUNT=5"};
  auto feed = testing::feed_of_events({
      series,
      // The third instance moves two hours later.
      {"UID:s", "RECURRENCE-ID:20250103T100000Z", "DTSTART:20250103T120000Z", "SUMMARY:Moved"},
      // The fourth is cancelled.
      {"UID:s", "RECURRENCE-ID:20250104T100000Z", "STATUS:CANCELLED", "DTSTART:20250104T100000Z"},
      // One minute off: removes nothing and adds its own.
      {"UID:s", "RECURRENCE-ID:20250105T100100Z", "DTSTART:20250105T150000Z", "SUMMARY:Extra"},
      {"UID:s", "RECURRENCE-ID:garbage", "DTSTART:20250102T150000Z"},
      // An override without its series in the feed.
      {"UID:orphan", "RECURRENCE-ID:20250110T100000Z", "DTSTART:20250110T110000Z"},
  });
  auto events = calendar::parse_ics(feed, kFrom, kTo);
  // Id and title are joined so that one comparison shows the order, the source of each meeting and
  // anything extra. The order is by start: "Extra" at 15:00 comes after the series' own 10:00 on
  // the same day.
  std::vector<std::string> got;
  for (const auto& e : events) got.push_back(e.id + " " + e.title);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "s_2025-01-01T10:00:00Z Series", "s_2025-01-02T10:00:00Z Series",
                     "s_2025-01-03T10:00:00Z Moved", "s_2025-01-05T10:00:00Z Series",
                     "s_2025-01-05T10:01:00Z Extra", "orphan_2025-01-10T10:00:00Z (No title)"}));
  // The id keeps the original 10:00 from RECURRENCE-ID while the start is the new 12:00, so a
  // moved meeting can still be recognised as the same occurrence.
  EXPECT_EQ(events[2].start_ms, utc_ms(2025, 1, 3, 12));
  // The override with the unreadable RECURRENCE-ID is dropped whole: its 15:00 on 2 January is not
  // in the list above, and the series' 10:00 that day is.
  EXPECT_EQ(logs_.count("calendar: skipping override with bad RECURRENCE-ID"), 1);

  // Moved out of the window: nothing for it; moved into it: shown.
  auto window = calendar::parse_ics(feed, utc_ms(2025, 1, 3, 9), utc_ms(2025, 1, 3, 11));
  // The series' own 10:00 on 3 January lies in this window but must not come back just because its
  // replacement, at 12:00, lies outside.
  EXPECT_TRUE(window.empty());
  auto into = calendar::parse_ics(feed, utc_ms(2025, 1, 10, 11), utc_ms(2025, 1, 10, 12));
  // The window is tested against the new start, 11:00, which equals its lower bound and is
  // included. The 10:00 in the id is before the window and plays no part.
  EXPECT_EQ(ids(into), (std::vector<std::string>{"orphan_2025-01-10T10:00:00Z"}));
}

// Replaces the fixture's UTC until the test ends. Midnight in Berlin's winter is 23:00 UTC of the
// day before, so the three dates give 31 December, 1 January and 2 January at 23:00. The
// cancellation for 2 January must hit the middle one, and does so without a DTSTART of its own.
TEST_F(IcsParser, DateRecurrenceIdIsLocalMidnight) {
  test::ScopedEnv berlin(test::EnvOverrides{{"TZ", "Europe/Berlin"}});
  auto feed = testing::feed_of_events({
      {"UID:d", "DTSTART;VALUE=DATE:20250101", "RRULE:FREQ=DAILY;COUNT=3"},
      {"UID:d", "RECURRENCE-ID;VALUE=DATE:20250102", "STATUS:CANCELLED"},
  });
  EXPECT_EQ(ids(calendar::parse_ics(feed, kFrom, kTo)),
            (std::vector<std::string>{"d_2024-12-31T23:00:00Z", "d_2025-01-02T23:00:00Z"}));
}

// Two unusable events come before a good one, so a reader that gave up at the first problem would
// lose "c".
TEST_F(IcsParser, BadEventsCostOnlyThemselves) {
  auto feed = testing::feed_of_events({
      {"UID:a", "SUMMARY:no start"},
      {"UID:b", "DTSTART:20250101T100000Z", "RRULE:FREQ=MINUTELY"},
      {"UID:c", "DTSTART:20250101T110000Z"},
  });
  EXPECT_EQ(ids(calendar::parse_ics(feed, kFrom, kTo)), (std::vector<std::string>{"c_2025-01-01T11:00:00Z"}));
  EXPECT_TRUE(logs_.contains("calendar: event without DTSTART skipped"));
  EXPECT_TRUE(logs_.contains("calendar: unsupported RRULE FREQ=MINUTELY, event skipped"));
}

// Compares a whole record rather than single fields, to catch a value that ends up in the wrong
// place.
TEST_F(IcsParser, FullRecordFields) {
  auto events = calendar::parse_ics(testing::feed_of_events({{"UID:m", "SUMMARY:Planning", "DTSTART:20250101T100000Z",
                                                    "DTEND:20250101T110000Z", "ORGANIZER;CN=Ann:mailto:ann@x.org",
                                                    "ATTENDEE;PARTSTAT=DECLINED:mailto:Me@Example.com",
                                                    "LOCATION:https://zoom.us/j/1"}},
                                                  {"X-WR-CALNAME:me@example.com"}),
                          kFrom, kTo);
  ASSERT_EQ(events.size(), 1u);
  calendar::CalendarEvent want;
  want.id = "m_2025-01-01T10:00:00Z";
  want.title = "Planning";
  want.start_ms = utc_ms(2025, 1, 1, 10);
  want.end_ms = utc_ms(2025, 1, 1, 11);
  want.join_url = "https://zoom.us/j/1";
  // The organizer comes first and is shown by the CN parameter; the attendee has no CN and is
  // shown by the address without "mailto:", in the feed's own spelling.
  want.attendees = {"Ann", "Me@Example.com"};
  want.declined = true;
  EXPECT_EQ(events[0], want);
}

// The copied test calendars, with what the rules give for each.
class FixtureCalendars : public IcsParser {
protected:
  static std::string fixture(const std::string& name) {
    return test::read_file(test::source_dir() / "tests/fixtures/calendar" / name);
  }
};

TEST_F(FixtureCalendars, CustomZoneNames) {
  // No X-LIC-LOCATION: the custom name is unknown and read as UTC; the first DTSTART counts.
  auto ny = calendar::parse_ics(fixture("america_new_york.ics"), kFrom, kTo);
  ASSERT_EQ(ny.size(), 1u);
  EXPECT_EQ(ny[0].id, "noend123_2014-08-29T08:00:00Z");
  EXPECT_EQ(ny[0].end_ms - ny[0].start_ms, 30 * 60'000);
  EXPECT_TRUE(logs_.contains("calendar: unknown time zone 'custom_America/New_York', falling back to UTC"));
  // With X-LIC-LOCATION the alias gives Pacific/Fiji (UTC+12 in August 2014).
  auto fiji = calendar::parse_ics(fixture("pacific_fiji.ics"), kFrom, kTo);
  ASSERT_EQ(fiji.size(), 1u);
  // 20:00 UTC on 28 August is 08:00 on the 29th in Fiji, the same local reading that the New York
  // file gives as UTC.
  EXPECT_EQ(fiji[0].start_ms, utc_ms(2014, 8, 28, 20));
  // "posix/Europe/Vaduz" is a file in the zoneinfo folder but not a zone name: UTC.
  auto vaduz = calendar::parse_ics(fixture("timezone_rdate.ics"), kFrom, kTo);
  ASSERT_EQ(vaduz.size(), 1u);
  // Vaduz is at UTC+1 in February, so the same 10:00 read in that zone would have been 09:00 UTC.
  EXPECT_EQ(vaduz[0].id, "123_2012-02-13T10:00:00Z");
  EXPECT_EQ(vaduz[0].title, "(No title)");  // "SUMMARY=testevent" has no colon
}

TEST_F(FixtureCalendars, WeekdaySeriesInZurich) {
  // The window closes at 00:00 UTC on 2 November, before Wednesday's 13:00, so three starts
  // remain.
  auto events = calendar::parse_ics(fixture("x_location.ics"), utc_ms(2016, 10, 27), utc_ms(2016, 11, 2));
  std::vector<int64_t> starts;
  for (const auto& e : events) starts.push_back(e.start_ms);
  // Friday 28 October at 14:00 CEST, then Monday to Wednesday at 14:00 CET (summer time ends 30 October).
  EXPECT_EQ(starts, (std::vector<int64_t>{utc_ms(2016, 10, 28, 12), utc_ms(2016, 10, 31, 13), utc_ms(2016, 11, 1, 13)}));
  // A failed EXPECT lets the test run on, so this stops it before events[0] is read from an empty
  // list.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].title, "Daily Sync");
  EXPECT_EQ(events[0].end_ms - events[0].start_ms, 30 * 60'000);
  EXPECT_EQ(events[0].join_url, std::nullopt);
}

TEST_F(FixtureCalendars, ExdatesOfDailyAndWeeklySeries) {
  // The daily series runs in 1996, before kFrom, hence a window of its own.
  auto events = calendar::parse_ics(fixture("recurrence.ics"), utc_ms(1996, 1, 1), utc_ms(2013, 1, 1));
  std::vector<int64_t> daily, weekly;
  // The file holds both series and the result is one list; any instant between 1996 and 2012 would
  // separate them.
  for (const auto& e : events) (e.start_ms < utc_ms(2000, 1, 1) ? daily : weekly).push_back(e.start_ms);
  // Floating 01:00 under TZ=UTC; three EXDATEs in UTC remove 2 to 4 April; COUNT=100 counts them.
  ASSERT_EQ(daily.size(), 97u);
  EXPECT_EQ(daily[0], utc_ms(1996, 4, 1, 1));
  EXPECT_EQ(daily[1], utc_ms(1996, 4, 5, 1));
  // Excluded days use up the count: 100 days from 1 April end on 9 July, and 97 of them are left.
  // Had the three been made up for, the series would end three days later.
  EXPECT_EQ(daily.back(), utc_ms(1996, 4, 1, 1) + 99 * kDayMs);
  // Tuesdays 10:00 Vienna from 27 March to 3 July 2012 (UNTIL inclusive), less five EXDATEs.
  std::vector<int64_t> want;
  // There are 15 Tuesdays from 27 March to 3 July; the five missing here are 3, 10 and 17 April
  // and 1 and 29 May. Summer time began on 25 March, so one offset, UTC+2, serves for all.
  for (auto [m, d] : std::vector<std::pair<uint32_t, uint32_t>>{
           {3, 27}, {4, 24}, {5, 8}, {5, 15}, {5, 22}, {6, 5}, {6, 12}, {6, 19}, {6, 26}, {7, 3}}) {
    want.push_back(utc_ms(2012, m, d, 8));  // 10:00 summer time
  }
  EXPECT_EQ(weekly, want);
}

TEST_F(FixtureCalendars, ExdatesInNewYork) {
  auto events = calendar::parse_ics(fixture("missing_tzinfo_on_exdate.ics"), kFrom, kTo);
  std::vector<std::string> got = ids(events);
  // Fridays and Saturdays at 12:00 EDT from 7 September until 25 October 03:59:59 UTC, less 11 and 12 October.
  std::vector<std::string> want;
  // The end, 25 October 03:59:59 UTC, is still the evening of Thursday the 24th in New York, so
  // Friday the 25th is not in the list. Noon at UTC-4 is 16:00 UTC.
  for (auto [m, d] : std::vector<std::pair<int, int>>{{9, 7}, {9, 13}, {9, 14}, {9, 20}, {9, 21}, {9, 27}, {9, 28},
                                                      {10, 4}, {10, 5}, {10, 18}, {10, 19}}) {
    want.push_back(fmt::format("ak30b02u7858q1oo6ji9dm4mgg@google.com_2013-{:02}-{:02}T16:00:00Z", m, d));
  }
  EXPECT_EQ(got, want);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].title, "Market East Live!");
  EXPECT_EQ(events[0].end_ms - events[0].start_ms, 5 * kHourMs);
}

TEST_F(FixtureCalendars, EncodingAndBrokenFolds) {
  auto enc = calendar::parse_ics(fixture("encoding.ics"), kFrom, kTo);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(enc[0].title, "Non-ASCII Test: ÄÖÜ äöü €");
  EXPECT_EQ(enc[0].id, "123456_2010-10-10T10:00:00Z");
  EXPECT_EQ(enc[0].end_ms - enc[0].start_ms, 2 * kHourMs);
  // The first calendar's properties are all broken by empty lines inside their folds.
  auto multi = calendar::parse_ics(fixture("multiple.ics"), kFrom, kTo);
  std::vector<std::string> got;
  // The all-day flag is added to the text so that one comparison covers it too. With TZ=UTC the
  // local midnight of a date is 00:00Z in the id.
  for (const auto& e : multi) got.push_back(e.id + " " + e.title + (e.all_day ? " all-day" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"911737808_2003-05-01T00:00:00Z Boxing Day all-day",
                                           "wh4t3v3r_2003-12-25T00:00:00Z Christmas again! all-day"}));
  // The broken event has lost its DTSTART along with the rest, so it is skipped with this message
  // and the later calendars in the file are still read.
  EXPECT_TRUE(logs_.contains("calendar: event without DTSTART skipped"));
}

}  // namespace
}  // namespace orvak::notetaker
