// Skipping a rule's periods before the window gives exactly what stepping through every period
// from DTSTART gives, COUNT included, for rules whose DTSTART stepping still reaches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "notetaker/calendar/ics_parser.h"
#include "notetaker/calendar/occurrences.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/private_env.h"

namespace orvak::notetaker::skip_ahead {
namespace {

using notetaker::testing::kDayMs;
using notetaker::testing::kHourMs;
using notetaker::testing::utc_ms;

struct Pair {
  int64_t start;
  int64_t end;
  bool operator==(const Pair&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pair& p) { return os << "(" << p.start << ", " << p.end << ")"; }

calendar::PreparedEvent prepared(const std::vector<std::string>& lines) {
  auto e = calendar::prepare_event("u", calendar::read_content_lines(testing::feed_of_events({lines})), {}, std::nullopt);
  EXPECT_TRUE(e) << lines[0];
  return e ? *e : calendar::PreparedEvent{};
}

std::vector<Pair> expand(const calendar::PreparedEvent& e, int64_t from, int64_t to, bool skip_ahead) {
  calendar::ExpansionLimits limits;
  limits.skip_ahead = skip_ahead;
  limits.steps_per_event = uint64_t{1} << 40;
  limits.steps_per_feed = uint64_t{1} << 40;
  calendar::ExpansionWork work(limits);
  std::vector<Pair> out;
  for (const auto& o : calendar::expand_occurrences(e, nullptr, from, to, &work)) out.push_back({o.start, o.end});
  EXPECT_FALSE(work.event_over() || work.stopped());
  return out;
}

struct Series {
  std::string dtstart;
  std::string rule;
  std::vector<std::string> more = {};
};

// DTSTARTs within stepping's reach of 2016 to 2029; counts that run out inside those years.
const std::vector<Series> kSeries = {
    {"DTSTART:20150103T090000Z", "FREQ=DAILY"},
    {"DTSTART;TZID=America/New_York:20150103T013000", "FREQ=DAILY;INTERVAL=3;COUNT=700"},
    {"DTSTART;TZID=America/New_York:20150308T023000", "FREQ=DAILY;INTERVAL=7;COUNT=300"},
    {"DTSTART;TZID=Europe/Berlin:20150105T083000", "FREQ=DAILY;BYDAY=MO,WE,FR;COUNT=1500"},
    {"DTSTART:20150101T120000Z", "FREQ=DAILY;INTERVAL=2;BYDAY=SA,SU;COUNT=400"},
    {"DTSTART;TZID=Europe/Berlin:20150101T100000", "FREQ=DAILY;BYMONTH=3,10;BYMONTHDAY=-1,1,15;COUNT=80"},
    {"DTSTART:20150101T100000Z", "FREQ=DAILY;INTERVAL=5;BYMONTHDAY=1,2,3,4,5,6,7;COUNT=200"},
    {"DTSTART:20150101T100000Z", "FREQ=DAILY;UNTIL=20260315T000000Z"},
    {"DTSTART;TZID=America/New_York:20151101T013000", "FREQ=WEEKLY;COUNT=600"},
    {"DTSTART;TZID=Europe/Berlin:20150106T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=500"},
    {"DTSTART:20150105T070000Z", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=2500"},
    {"DTSTART:20150103T070000Z", "FREQ=WEEKLY;BYMONTH=1,6;BYDAY=SA;COUNT=90"},
    {"DTSTART:20150104T180000Z", "FREQ=WEEKLY;WKST=SU;INTERVAL=3;BYDAY=SU,WE;COUNT=300"},
    {"DTSTART:20150104T180000Z", "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=-1;COUNT=400"},
    {"DTSTART;TZID=Australia/Sydney:20150131T100000", "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=60"},
    {"DTSTART:20150130T150000Z", "FREQ=MONTHLY;INTERVAL=5;BYDAY=-1FR;COUNT=25"},
    {"DTSTART;TZID=America/New_York:20150130T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=150"},
    {"DTSTART:20150110T090000Z", "FREQ=MONTHLY;BYDAY=2TU;UNTIL=20270101T000000Z"},
    {"DTSTART:20150110T090000Z", "FREQ=MONTHLY;BYMONTH=2,8;BYMONTHDAY=29,-3;COUNT=40"},
    {"DTSTART:20151126T170000Z", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=12"},
    {"DTSTART:20150101T090000Z", "FREQ=YEARLY;BYDAY=20MO,-1FR"},
    {"DTSTART:20150101T090000Z", "FREQ=YEARLY;BYMONTHDAY=1,-1;COUNT=25"},
    {"DTSTART;TZID=Europe/Berlin:20150329T023000", "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYDAY=SU;COUNT=30"},
    {"DTSTART:20150101T090000Z", "FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=4000"},
    {"DTSTART;VALUE=DATE:20160229", "FREQ=YEARLY;COUNT=4", {"DTEND;VALUE=DATE:20160301"}},
    {"DTSTART;VALUE=DATE:20150101", "FREQ=WEEKLY;BYDAY=FR;COUNT=300", {"DTEND;VALUE=DATE:20150104"}},
    {"DTSTART:20150101T230000Z", "FREQ=DAILY;COUNT=3000", {"DURATION:P9DT2H"}},
    {"DTSTART;TZID=Europe/Berlin:20150105T090000",
     "FREQ=DAILY;COUNT=1000",
     {"EXDATE;TZID=Europe/Berlin:20150106T090000,20170301T090000,20171029T090000", "RDATE:20170101T120000Z"}},
};

// Windows an hour back and 48 hours ahead, at odd offsets across the years, and a few long ones.
std::vector<std::pair<int64_t, int64_t>> windows() {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t k = 0; k < 70; ++k) {
    int64_t from = utc_ms(2016, 1, 1) + k * 67 * kDayMs + k * 3'700'000;
    out.push_back({from - kHourMs, from + 48 * kHourMs});
  }
  // Back to back, so that the last instance a COUNT or UNTIL allows falls in one of them.
  for (int64_t from = utc_ms(2015, 11, 1); from < utc_ms(2029, 1, 1); from += 40 * kDayMs) {
    out.push_back({from, from + 40 * kDayMs});
  }
  out.push_back({utc_ms(2020, 1, 1), utc_ms(2021, 1, 1)});
  out.push_back({utc_ms(2014, 1, 1), utc_ms(2015, 2, 1)});  // around DTSTART itself
  return out;
}

class SkipAhead : public ::testing::Test {
protected:
  // Floating dates are read in a zone with clock changes.
  test::ScopedEnv tz_{{{"TZ", "America/New_York"}}};
};

TEST_F(SkipAhead, GivesWhatSteppingFromDtstartGives) {
  const auto all = windows();
  for (const Series& s : kSeries) {
    std::vector<std::string> lines = {s.dtstart, "RRULE:" + s.rule};
    lines.insert(lines.end(), s.more.begin(), s.more.end());
    const auto e = prepared(lines);
    std::size_t found = 0;
    for (const auto& [from, to] : all) {
      auto skipped = expand(e, from, to, true);
      auto stepped = expand(e, from, to, false);
      EXPECT_EQ(skipped, stepped) << s.dtstart << " " << s.rule << " from " << from;
      found += stepped.size();
    }
    EXPECT_GT(found, 0u) << s.rule;
  }
}

// The last instance a COUNT allows, and the first it does not, on either side of a window.
TEST_F(SkipAhead, CountEndsWhereSteppingEnds) {
  const int64_t from = utc_ms(2025, 6, 2);
  const int64_t to = from + 2 * kDayMs;
  // Daily from 1900: the instance of 2 June 2025 is number d + 1.
  const int64_t d = (from - utc_ms(1900, 1, 1)) / kDayMs;
  auto daily = [&](int64_t count) {
    return expand(prepared({"DTSTART:19000101T090000Z", fmt::format("RRULE:FREQ=DAILY;COUNT={}", count)}), from, to,
                  true);
  };
  EXPECT_EQ(daily(d + 1), (std::vector<Pair>{{from + 9 * kHourMs, from + 9 * kHourMs + 1'800'000}}));
  EXPECT_EQ(daily(d + 2).size(), 2u);
  EXPECT_TRUE(daily(d).empty());
  // Every day of every year from year 1: the same count, by the 400-year cycle.
  const int64_t y1 = (from - utc_ms(1, 1, 1)) / kDayMs;
  auto yearly = [&](int64_t count) {
    return expand(prepared({"DTSTART:00010101T090000Z",
                            fmt::format("RRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT={}", count)}),
                  from, to, true);
  };
  EXPECT_EQ(yearly(y1 + 1).size(), 1u);
  EXPECT_TRUE(yearly(y1).empty());
  EXPECT_EQ(yearly(4'000'000'000).size(), 2u);
}

}  // namespace
}  // namespace orvak::notetaker::skip_ahead
