/*
 * Checks how a prepared event becomes dated occurrences inside a time window, and how the
 * resulting records are named, sorted and written as JSON. The fixture's helpers build a one-event
 * feed from content lines, prepare it and expand it, so parsing and expansion are tested together;
 * one helper turns off skipping to the window to expose the step limit. Times are UTC
 * milliseconds, and expected lists are compared in order, so a change in ordering fails as well.
 * The fixture sets the local zone to UTC, because date-only values depend on it; a test that needs
 * another zone overrides it in its own scope.
 */
#include <gtest/gtest.h>

#include "notetaker/calendar/occurrences.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/private_env.h"

namespace orvak::notetaker {
namespace {

using testing::kDayMs;
using testing::kHourMs;
using testing::utc_ms;

class Occurrences : public ::testing::Test {
protected:
  // A new fixture is built for each test, so the zone is in place before any line is parsed.
  test::ScopedEnv tz_{{{"TZ", "UTC"}}};

  static calendar::PreparedEvent prepared(const std::vector<std::string>& lines) {
    // The uid "u" is what the ids expected below begin with.
    auto e = calendar::prepare_event("u", calendar::read_content_lines(testing::feed_of_events({lines})), {}, std::nullopt);
    // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded here,
    // and a default event is returned so that the empty optional is not dereferenced.
    EXPECT_TRUE(e);
    return e ? *e : calendar::PreparedEvent{};
  }

  // The window is from inclusive of overlap to exclusive of start, as WindowEdges pins down. A
  // null set means that no instance has been replaced by an override.
  static std::vector<int64_t> starts(const std::vector<std::string>& lines, int64_t from, int64_t to,
                                     const std::unordered_set<int64_t>* overridden = nullptr) {
    std::vector<int64_t> out;
    for (const auto& e : calendar::generate_occurrences(prepared(lines), overridden, from, to)) out.push_back(e.start_ms);
    return out;
  }

  // Every period visited from DTSTART, without skipping to the window.
  static std::vector<int64_t> stepped_starts(const std::vector<std::string>& lines, int64_t from, int64_t to) {
    calendar::ExpansionLimits limits;
    limits.skip_ahead = false;
    // The work object carries the default step limits, and the Caps test depends on them.
    calendar::ExpansionWork work(limits);
    std::vector<int64_t> out;
    for (const auto& o : calendar::expand_occurrences(prepared(lines), nullptr, from, to, &work)) out.push_back(o.start);
    return out;
  }
};

const int64_t k2025 = utc_ms(2025, 1, 1);
const int64_t k2026 = utc_ms(2026, 1, 1);

TEST_F(Occurrences, WeeklyRules) {
  // 09:00 Berlin is 08:00 UTC in winter.
  EXPECT_EQ(starts({"DTSTART;TZID=Europe/Berlin:20250106T090000", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"}, k2025, k2026),
            (std::vector<int64_t>{utc_ms(2025, 1, 6, 8), utc_ms(2025, 1, 8, 8), utc_ms(2025, 1, 13, 8),
                                  utc_ms(2025, 1, 15, 8)}));
  // DTSTART on a Tuesday counts, then the week's Wednesday, then Mondays and Wednesdays.
  auto tue = starts({"DTSTART:20250107T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"}, k2025, k2026);
  EXPECT_EQ(tue, (std::vector<int64_t>{utc_ms(2025, 1, 7, 9), utc_ms(2025, 1, 8, 9), utc_ms(2025, 1, 13, 9),
                                       utc_ms(2025, 1, 15, 9)}));
  // WKST=SU, INTERVAL=2: weeks count from the Sunday on or before DTSTART (Sunday 5 January).
  auto su = starts({"DTSTART:20250107T090000Z", "RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=SU,SA;COUNT=5"}, k2025, k2026);
  // With Sunday weeks the first week is 5 to 11 January, but its Sunday lies before DTSTART and is
  // left out. The week of the 12th is skipped, so the 19th and 25th follow, then 2 February.
  EXPECT_EQ(su, (std::vector<int64_t>{utc_ms(2025, 1, 7, 9), utc_ms(2025, 1, 11, 9), utc_ms(2025, 1, 19, 9),
                                      utc_ms(2025, 1, 25, 9), utc_ms(2025, 2, 2, 9)}));
  auto mo = starts({"DTSTART:20250107T090000Z", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,SA;COUNT=5"}, k2025, k2026);
  // The default week starts on Monday, so Sunday the 12th closes the first week, 6 to 12 January.
  // The next active week is 20 to 26 January. Apart from WKST the rule is the same as above.
  EXPECT_EQ(mo, (std::vector<int64_t>{utc_ms(2025, 1, 7, 9), utc_ms(2025, 1, 11, 9), utc_ms(2025, 1, 12, 9),
                                      utc_ms(2025, 1, 25, 9), utc_ms(2025, 1, 26, 9)}));
}

TEST_F(Occurrences, KeepsTheWallClockAcrossDaylightSaving) {
  auto s = starts({"DTSTART;TZID=Europe/Berlin:20250317T090000", "RRULE:FREQ=WEEKLY;COUNT=3"}, k2025, k2026);
  // Berlin moves to summer time on 30 March 2025, so 09:00 on the 31st is 07:00 UTC. Adding seven
  // days in milliseconds would give 08:00.
  EXPECT_EQ(s, (std::vector<int64_t>{utc_ms(2025, 3, 17, 8), utc_ms(2025, 3, 24, 8), utc_ms(2025, 3, 31, 7)}));
}

TEST_F(Occurrences, MonthlyAndYearlyRules) {
  struct Case {
    std::string dtstart;
    std::string rule;
    std::vector<int64_t> starts;
  };
  // Days that a month or year lacks are skipped, not moved: the 31st jumps from January to March,
  // and 29 February from 2024 to 2028. DTSTART takes up one of the COUNT even when the rule does
  // not match it, as with "-1FR" from 1 January. Ordinals count within the rule's period: 6
  // January is the first Monday of 2025, so the twentieth is 19 weeks later, 19 May. A yearly
  // BYMONTHDAY without BYMONTH applies to each month, hence 1 February after 15 January.
  const std::vector<Case> cases = {
      {"20250131T100000Z", "FREQ=MONTHLY;COUNT=4",
       {utc_ms(2025, 1, 31, 10), utc_ms(2025, 3, 31, 10), utc_ms(2025, 5, 31, 10), utc_ms(2025, 7, 31, 10)}},
      {"20250131T100000Z", "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=3",
       {utc_ms(2025, 1, 31, 10), utc_ms(2025, 2, 28, 10), utc_ms(2025, 3, 31, 10)}},
      {"20240229T100000Z", "FREQ=YEARLY;COUNT=3",
       {utc_ms(2024, 2, 29, 10), utc_ms(2028, 2, 29, 10), utc_ms(2032, 2, 29, 10)}},
      {"20241128T100000Z", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=3",
       {utc_ms(2024, 11, 28, 10), utc_ms(2025, 11, 27, 10), utc_ms(2026, 11, 26, 10)}},
      {"20250131T100000Z", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4",
       {utc_ms(2025, 1, 31, 10), utc_ms(2025, 2, 28, 10), utc_ms(2025, 3, 31, 10), utc_ms(2025, 4, 30, 10)}},
      {"20250101T100000Z", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,2;COUNT=5",
       {utc_ms(2025, 1, 1, 10), utc_ms(2025, 1, 2, 10), utc_ms(2025, 2, 3, 10), utc_ms(2025, 2, 4, 10),
        utc_ms(2025, 3, 3, 10)}},
      {"20250106T100000Z", "FREQ=YEARLY;BYDAY=20MO;COUNT=2", {utc_ms(2025, 1, 6, 10), utc_ms(2025, 5, 19, 10)}},
      {"20250101T100000Z", "FREQ=YEARLY;BYDAY=-1FR;COUNT=2", {utc_ms(2025, 1, 1, 10), utc_ms(2025, 12, 26, 10)}},
      {"20250101T100000Z", "FREQ=YEARLY;BYMONTHDAY=1,15;COUNT=3",
       {utc_ms(2025, 1, 1, 10), utc_ms(2025, 1, 15, 10), utc_ms(2025, 2, 1, 10)}},
      {"20250101T100000Z", "FREQ=DAILY;BYDAY=SA;BYMONTH=2;COUNT=3",
       {utc_ms(2025, 1, 1, 10), utc_ms(2025, 2, 1, 10), utc_ms(2025, 2, 8, 10)}},
      {"20250101T100000Z", "FREQ=DAILY;BYMONTHDAY=-1;COUNT=3",
       {utc_ms(2025, 1, 1, 10), utc_ms(2025, 1, 31, 10), utc_ms(2025, 2, 28, 10)}},
  };
  for (const auto& c : cases) {
    // The window runs to 2033 so that the third leap day, in 2032, fits. It is wider than any
    // COUNT here needs, so the rule ends each list and not the window.
    EXPECT_EQ(starts({"DTSTART:" + c.dtstart, "RRULE:" + c.rule}, utc_ms(2024, 1, 1), utc_ms(2033, 1, 1)), c.starts)
        << c.rule;
  }
}

TEST_F(Occurrences, CountUntilExdateRdate) {
  const std::string start = "DTSTART:20250101T100000Z";
  const int64_t d1 = utc_ms(2025, 1, 1, 10);
  // The excluded instance still counts.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20250102T100000Z"}, k2025, k2026),
            (std::vector<int64_t>{d1, d1 + 2 * kDayMs}));
  // UNTIL is inclusive.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;UNTIL=20250103T100000Z"}, k2025, k2026),
            (std::vector<int64_t>{d1, d1 + kDayMs, d1 + 2 * kDayMs}));
  // A date-only UNTIL takes in that whole day: the instance at 10:00 on the 3rd stays although it
  // is later than midnight.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;UNTIL=20250103"}, k2025, k2026),
            (std::vector<int64_t>{d1, d1 + kDayMs, d1 + 2 * kDayMs}));
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;COUNT=1"}, k2025, k2026), (std::vector<int64_t>{d1}));
  // DTSTART is an occurrence in its own right, so a COUNT of zero still leaves it, as does the
  // UNTIL before DTSTART in the next check.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;COUNT=0"}, k2025, k2026), (std::vector<int64_t>{d1}));
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;UNTIL=20241201T000000Z"}, k2025, k2026), (std::vector<int64_t>{d1}));
  // An RDATE on a rule instance gives one occurrence; one past COUNT or UNTIL still counts.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;COUNT=2", "RDATE:20250102T100000Z,20250110T100000Z"}, k2025, k2026),
            (std::vector<int64_t>{d1, d1 + kDayMs, d1 + 9 * kDayMs}));
  // A date-only RDATE on a timed event takes the time of DTSTART, so 5 January becomes 10:00, four
  // days after the first.
  EXPECT_EQ(starts({start, "RRULE:FREQ=DAILY;UNTIL=20250101T100000Z", "RDATE;VALUE=DATE:20250105"}, k2025, k2026),
            (std::vector<int64_t>{d1, d1 + 4 * kDayMs}));
  // EXDATE works without a rule too, and can leave an event with no occurrences.
  EXPECT_TRUE(starts({start, "EXDATE:20250101T100000Z"}, k2025, k2026).empty());
}

TEST_F(Occurrences, Caps) {
  // More than 500 instances in the window: exactly the first 500.
  auto daily = starts({"DTSTART:20250101T000000Z", "RRULE:FREQ=DAILY"}, k2025, utc_ms(2030, 1, 1));
  // The size is asserted because back() on an empty vector is undefined.
  ASSERT_EQ(daily.size(), 500u);
  // The first instance is day 0, so the 500th is 499 days later, 15 May 2026, well before the
  // window ends.
  EXPECT_EQ(daily.back(), utc_ms(2025, 1, 1) + 499 * kDayMs);
  // Stepped from DTSTART, 200,000 daily periods from 1400 end in 1947: the 200,000th period
  // is still looked at, the next one is not.
  EXPECT_TRUE(stepped_starts({"DTSTART:14000101T100000Z", "RRULE:FREQ=DAILY"}, k2025, k2026).empty());
  // DTSTART is the first period, so the 200,000th lies 199,999 days after it.
  const int64_t last = utc_ms(1400, 1, 1, 10) + 199'999 * kDayMs;
  // The window holds two daily instances, this one and the next day's. Getting just one back shows
  // the step limit at work and not the window's edge.
  EXPECT_EQ(stepped_starts({"DTSTART:14000101T100000Z", "RRULE:FREQ=DAILY"}, last - kHourMs, last + kDayMs + kHourMs),
            (std::vector<int64_t>{last}));
  // Skipping to the window, a series that old still shows today, whatever its age.
  EXPECT_EQ(starts({"DTSTART:14000101T100000Z", "RRULE:FREQ=DAILY"}, last - kHourMs, last + kDayMs + kHourMs),
            (std::vector<int64_t>{last, last + kDayMs}));
  EXPECT_EQ(starts({"DTSTART:14000101T100000Z", "RRULE:FREQ=DAILY"}, utc_ms(2025, 6, 1), utc_ms(2025, 6, 3)),
            (std::vector<int64_t>{utc_ms(2025, 6, 1, 10), utc_ms(2025, 6, 2, 10)}));
  // Weekly with every day from 1600: the periods reach 1600 + 200,000 weeks, past today.
  auto worst = starts({"DTSTART:16000103T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"},
                      utc_ms(2025, 6, 1), utc_ms(2025, 6, 3));
  // Seven instances a week must not use up the limit before 2025 is reached. The window closes at
  // midnight on 3 June, which leaves the 1st and 2nd.
  EXPECT_EQ(worst, (std::vector<int64_t>{utc_ms(2025, 6, 1, 9), utc_ms(2025, 6, 2, 9)}));
}

// An occurrence is in the window when it starts before the end of the window and ends after its
// beginning. Both comparisons are strict, so back-to-back windows do not show a meeting that just
// touches them.
TEST_F(Occurrences, WindowEdges) {
  const int64_t s = utc_ms(2025, 1, 1, 10);
  const std::vector<std::string> one = {"DTSTART:20250101T100000Z", "DTEND:20250101T110000Z"};
  EXPECT_TRUE(starts(one, s + kHourMs, k2026).empty());   // ends exactly at from
  // The last millisecond of the meeting overlaps the window, which is enough.
  EXPECT_EQ(starts(one, s + kHourMs - 1, k2026).size(), 1u);
  EXPECT_TRUE(starts(one, k2025, s).empty());             // starts exactly at to
  EXPECT_EQ(starts(one, k2025, s + 1).size(), 1u);
  // An all-day event runs from local midnight to the next local midnight.
  test::ScopedEnv berlin(test::EnvOverrides{{"TZ", "Europe/Berlin"}});
  // The Berlin setting is a local declared after the fixture's, so it is undone first and the two
  // restore in the right order.
  auto day = calendar::generate_occurrences(prepared({"DTSTART;VALUE=DATE:20250310"}), nullptr, k2025, k2026);
  ASSERT_EQ(day.size(), 1u);
  // Berlin is one hour ahead of UTC in early March, so midnight on the 10th is 23:00 UTC on the
  // 9th. With no DTEND the event lasts one day.
  EXPECT_EQ(day[0].start_ms, utc_ms(2025, 3, 9, 23));
  EXPECT_EQ(day[0].end_ms, utc_ms(2025, 3, 10, 23));
  EXPECT_TRUE(day[0].all_day);
  // The id is written from the UTC start, so it names the 9th although the event's own date is the
  // 10th.
  EXPECT_EQ(day[0].id, "u_2025-03-09T23:00:00Z");
}

TEST_F(Occurrences, OverriddenStartsAndOverrideRecords) {
  const std::vector<std::string> series = {"DTSTART:20250101T100000Z", "RRULE:FREQ=DAILY;COUNT=4", "SUMMARY:Stand-up"};
  // The first entry equals an instance and removes it. The second is 10:01, a minute off the
  // instance of 4 January, and removes nothing: starts must match exactly.
  std::unordered_set<int64_t> overridden = {utc_ms(2025, 1, 3, 10), utc_ms(2025, 1, 4, 10, 1)};
  EXPECT_EQ(starts(series, k2025, k2026, &overridden),
            (std::vector<int64_t>{utc_ms(2025, 1, 1, 10), utc_ms(2025, 1, 2, 10), utc_ms(2025, 1, 4, 10)}));
  auto moved = prepared({"DTSTART:20250103T120000Z", "SUMMARY:Moved"});
  // The second argument is the start that the moved instance had in its series.
  auto record = calendar::build_override_event(moved, utc_ms(2025, 1, 3, 10), k2025, k2026);
  ASSERT_TRUE(record);
  // The id keeps the original 10:00 while the times below come from the moved event, so the record
  // still identifies the same instance after a move.
  EXPECT_EQ(record->id, "u_2025-01-03T10:00:00Z");
  EXPECT_EQ(record->start_ms, utc_ms(2025, 1, 3, 12));
  // Without DTEND or DURATION a timed event is given 30 minutes.
  EXPECT_EQ(record->end_ms, utc_ms(2025, 1, 3, 12, 30));
  EXPECT_EQ(record->title, "Moved");
  // The window is tested against the new time: it covers the original 10:00 but closes at 11:00,
  // before the moved start at 12:00.
  EXPECT_FALSE(calendar::build_override_event(moved, utc_ms(2025, 1, 3, 10), k2025, utc_ms(2025, 1, 3, 11)));
}

TEST_F(Occurrences, CalendarEventIds) {
  calendar::PreparedEvent e;
  e.uid = "abc123";
  e.title = "t";
  // Milliseconds are cut off, not rounded, so 999 of them do not reach the next second.
  EXPECT_EQ(calendar::make_calendar_event(e, utc_ms(2024, 1, 15, 9) + 999, 0, 0).id, "abc123_2024-01-15T09:00:00Z");
  // This start is -500 ms. Division that rounds towards zero would give 1970-01-01T00:00:00Z, so
  // the seconds have to be rounded down.
  EXPECT_EQ(calendar::make_calendar_event(e, utc_ms(1969, 12, 31, 23, 59, 59) + 500, 0, 0).id, "abc123_1969-12-31T23:59:59Z");
  // A start too large to be written as a date goes into the id as the plain number.
  EXPECT_EQ(calendar::make_calendar_event(e, INT64_MAX, 0, 0).id, "abc123_9223372036854775807");
}

TEST(CalendarEvents, SortDedup) {
  auto ev = [](std::string id, int64_t start, int64_t end, std::string title) {
    calendar::CalendarEvent e;
    e.id = std::move(id);
    e.start_ms = start;
    e.end_ms = end;
    e.title = std::move(title);
    return e;
  };
  auto first = ev("a", 10, 20, "x");
  // The two "a" events at 10 have the same sort fields, so the attendee marks which copy survives.
  first.attendees = {"first copy"};
  auto out = calendar::sort_dedup_events({ev("b", 10, 20, "x"), ev("a", 30, 40, "x"), first, ev("a", 10, 20, "x"),
                                ev("c", 10, 15, "x"), ev("d", 10, 20, "W")});
  // Six events go in and four come out: one id gives one event, even where the starts differ. The
  // order is start, end, title, then id.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].id, "c");
  EXPECT_EQ(out[1].id, "d");  // "W" sorts before "x"
  EXPECT_EQ(out[2].id, "a");
  // Of the copies of "a", the one at 10 is kept over the one at 30, though the later one came
  // first in the input.
  EXPECT_EQ(out[2].start_ms, 10);
  EXPECT_EQ(out[2].attendees, std::vector<std::string>{"first copy"});
  // "b" was given before "a" with equal start, end and title, so the id settles the order, not the
  // input position.
  EXPECT_EQ(out[3].id, "b");
  EXPECT_TRUE(calendar::sort_dedup_events({}).empty());
}

TEST(CalendarEventJson, CompactObjectsInFieldOrder) {
  // These initialisers follow the declaration order of the struct's fields, so reordering the
  // fields would break them. This event covers the quote that needs escaping, a negative start, a
  // missing link and an empty attendee list.
  calendar::CalendarEvent plain{"abc_2024-01-15T09:00:00Z", "Stand \"up\"", -5, 1'800'000, false, std::nullopt, {}, false};
  calendar::CalendarEvent full{"x", "Review", 1, 2, true, std::string("https://meet.example/a"), {"Ann", "bob@example.com"},
                               true};
  EXPECT_EQ(calendar::events_to_json({}), "[]");
  // The text is compared exactly: no spaces, keys in this order, null for a missing link and []
  // for no attendees, so no key is left out.
  EXPECT_EQ(calendar::events_to_json({plain, full}),
            "[{\"id\":\"abc_2024-01-15T09:00:00Z\",\"title\":\"Stand \\\"up\\\"\",\"start_ms\":-5,\"end_ms\":1800000,"
            "\"all_day\":false,\"join_url\":null,\"attendees\":[],\"declined\":false},"
            "{\"id\":\"x\",\"title\":\"Review\",\"start_ms\":1,\"end_ms\":2,\"all_day\":true,"
            "\"join_url\":\"https://meet.example/a\",\"attendees\":[\"Ann\",\"bob@example.com\"],\"declined\":true}]");
}

}  // namespace
}  // namespace orvak::notetaker
