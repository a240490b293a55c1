/*
 * Checks how the properties of one event become a prepared event, or nothing when the event cannot
 * be used. Most tests feed a few content lines through prepare() and look at the fields: start,
 * length, repeat rule, extra and excluded dates, title and people. Log lines are compared too,
 * since they tell why an event was dropped. The last tests call the helpers for month days and
 * ordinals directly.
 */
#include <gtest/gtest.h>

#include "notetaker/calendar/event_preparation.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"

namespace orvak::notetaker {
namespace {

using testing::kDayMs;
using testing::props_of;
using testing::utc_ms;

// The zone is fixed to UTC because all-day and floating values depend on it. Without that, the
// expected instants would change with the machine running the tests.
class EventPreparation : public ::testing::Test {
protected:
  // All-day and floating values are read in the computer's zone: UTC here unless a test says.
  test::ScopedEnv tz_{{{"TZ", "UTC"}}};
  test::LogCapture logs_;

  // Joins the lines with CR LF, reads them as content lines and prepares the event, without a
  // VEVENT wrapper. An empty result means the event was dropped. The owner is the address whose
  // own answer decides `declined`.
  std::optional<calendar::PreparedEvent> prepare(std::initializer_list<std::string_view> lines,
                                       std::optional<std::string> owner = std::nullopt) {
    return calendar::prepare_event("uid-1", props_of(lines), {}, owner);
  }
};

TEST_F(EventPreparation, StartIsRequiredAndReadable) {
  EXPECT_FALSE(prepare({"SUMMARY:x"}));
  EXPECT_TRUE(logs_.contains("calendar: event without DTSTART skipped"));
  EXPECT_FALSE(prepare({"DTSTART:garbage"}));
  EXPECT_TRUE(logs_.contains("calendar: event with unparseable DTSTART skipped"));
  logs_.clear();
  // The first DTSTART counts.
  auto e = prepare({"DTSTART:20250301T090000Z", "DTSTART:garbage"});
  ASSERT_TRUE(e);
  // The start time is in seconds since local midnight. With neither end nor duration the length
  // falls back to 30 minutes, 1,800,000 ms.
  EXPECT_EQ(e->start_time, 9 * 3600);
  EXPECT_EQ(e->title, "(No title)");
  EXPECT_EQ(e->duration_ms, 1'800'000);
  // An empty log shows that the second, unreadable DTSTART was not reported.
  EXPECT_TRUE(logs_.records().empty());
}

TEST_F(EventPreparation, LengthRules) {
  struct Case {
    std::vector<std::string> lines;
    bool all_day;
    int64_t days;
    int64_t duration_ms;
  };
  // All-day ends are exclusive: 1 to 3 March is 2 days. An end on or before the start gives 1 day,
  // and the 400 days up to 5 April 2026 are capped at 366. A duration rounds up to whole days, so
  // P1DT1H is 2. For a timed event, an end before the start or a zero duration gives 30 minutes,
  // and DTEND wins over DURATION. In the last case 09:00 in New York is 14:00 UTC, one hour before
  // the end.
  const std::vector<Case> cases = {
      {{"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250303"}, true, 2, 2 * kDayMs},
      {{"DTSTART;VALUE=DATE:20250301"}, true, 1, kDayMs},
      {{"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250301"}, true, 1, kDayMs},
      {{"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250220"}, true, 1, kDayMs},
      {{"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20260405"}, true, 366, 366 * kDayMs},
      {{"DTSTART;VALUE=DATE:20250301", "DURATION:PT1H"}, true, 1, kDayMs},
      {{"DTSTART;VALUE=DATE:20250301", "DURATION:P1DT1H"}, true, 2, 2 * kDayMs},
      {{"DTSTART:20250301", "DTEND;TZID=Asia/Tokyo:20250304T230000"}, true, 3, 3 * kDayMs},
      {{"DTSTART:20250301T100000Z", "DTEND:20250301T090000Z"}, false, 1, 1'800'000},
      {{"DTSTART:20250301T100000Z"}, false, 1, 1'800'000},
      {{"DTSTART:20250301T100000Z", "DURATION:PT0S"}, false, 1, 1'800'000},
      {{"DTSTART:20250301T100000Z", "DURATION:PT45M"}, false, 1, 2'700'000},
      {{"DTSTART:20250301T100000Z", "DURATION:PT45M", "DTEND:20250301T110000Z"}, false, 1, 3'600'000},
      {{"DTSTART;TZID=America/New_York:20250101T090000", "DTEND:20250101T150000Z"}, false, 1, 3'600'000},
  };
  for (const auto& c : cases) {
    // The cases hold their lines in vectors, which prepare() does not take, so they go through a
    // full feed. The BEGIN and END lines are passed along as properties too and must not disturb
    // the result.
    auto e = calendar::prepare_event("u", calendar::read_content_lines(testing::feed_of_events({c.lines})), {}, std::nullopt);
    ASSERT_TRUE(e) << c.lines[0];
    EXPECT_EQ(e->all_day, c.all_day) << c.lines.back();
    EXPECT_EQ(e->all_day_days, c.days) << c.lines.back();
    EXPECT_EQ(e->duration_ms, c.duration_ms) << c.lines.back();
  }
}

TEST_F(EventPreparation, StartInAClockChangeGapIsKept) {
  auto e = prepare({"DTSTART;TZID=Europe/Berlin:20250330T023000"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->start_time, 2 * 3600 + 1800);
  // Berlin's clocks went from 02:00 to 03:00 that night, so 02:30 did not exist. The local reading
  // is kept as written and converted with the offset before the change, +1 hour, giving 01:30 UTC.
  EXPECT_EQ(calendar::to_utc_ms(calendar::LocalDateTime{e->start_date, e->start_time}, e->start_zone), utc_ms(2025, 3, 30, 1, 30));
}

// Lower case, a sign and outer blanks are accepted. Months and years are refused, as are hours
// without the "T", fractions, and a "P" with nothing after it. A number too large to hold gives no
// value instead of wrapping round. P1DT2H is 86,400,000 + 7,200,000 = 93,600,000 ms.
TEST_F(EventPreparation, DurationReader) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"P1D", 86'400'000},     {"PT1H30M", 5'400'000},   {"P1DT2H", 93'600'000}, {"P2W", 1'209'600'000},
      {"pt15m", 900'000},      {" -PT5M ", -300'000},    {"+PT1S", 1'000},       {"P1DT", 86'400'000},
      {"P1M", std::nullopt},   {"P1H", std::nullopt},    {"P", std::nullopt},    {"PT", std::nullopt},
      {"P5", std::nullopt},    {"-", std::nullopt},      {"PT1.5H", std::nullopt}, {"P1Y", std::nullopt},
      {"PTH", std::nullopt},   {"P 1D", std::nullopt},   {"1D", std::nullopt},
      {"P99999999999999999999D", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(calendar::parse_duration_ms(text), ms) << text;
}

// Bad entries in a list are dropped one by one and the rule survives. BYHOUR is ignored with a log
// line, so the rule still works by day.
TEST_F(EventPreparation, RuleReading) {
  auto weekly = prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=weekly;BYDAY=MO,WE;BYHOUR=9"});
  ASSERT_TRUE(weekly);
  ASSERT_TRUE(weekly->rule);
  EXPECT_EQ(weekly->rule->freq, calendar::Frequency::weekly);
  EXPECT_EQ(weekly->rule->by_day, (std::vector<calendar::ByDay>{{calendar::Weekday::mo, {}}, {calendar::Weekday::we, {}}}));
  EXPECT_TRUE(logs_.contains("calendar: RRULE part BYHOUR is not supported and is ignored"));

  auto monthly = prepare({"DTSTART:20250106T090000Z",
                          "RRULE:FREQ=MONTHLY;BYDAY=2TU,-1FR,XX,MO,+WE,0TH;BYMONTHDAY=0,32,-1,15;BYMONTH=0,13,2,+3;"
                          "BYSETPOS=0,-1,400;WKST=su;INTERVAL=+2;COUNT=+5"});
  ASSERT_TRUE(monthly && monthly->rule);
  const calendar::RecurrenceRule& r = *monthly->rule;
  // "XX" is no weekday and disappears. "+WE" and "0TH" keep their day but lose the ordinal, so
  // they mean each such weekday and not a numbered one.
  EXPECT_EQ(r.by_day, (std::vector<calendar::ByDay>{{calendar::Weekday::tu, 2}, {calendar::Weekday::fr, -1}, {calendar::Weekday::mo, {}}, {calendar::Weekday::we, {}},
                                          {calendar::Weekday::th, {}}}));
  // Zero and numbers out of range are left out: 0 and 32 for month days, 0 and 13 for months.
  // Negative positions count from the end and stay.
  EXPECT_EQ(r.by_month_day, (std::vector<int32_t>{-1, 15}));
  EXPECT_EQ(r.by_month, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(r.by_set_pos, (std::vector<int32_t>{-1, 400}));
  EXPECT_EQ(r.wkst, calendar::Weekday::su);
  EXPECT_EQ(r.interval, 2u);
  EXPECT_EQ(r.count, 5u);

  auto counts = prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=DAILY;COUNT=abc"});
  ASSERT_TRUE(counts && counts->rule);
  // An unreadable COUNT leaves the rule without a count, whereas COUNT=0 is kept as zero. Code
  // that uses the rule must tell the two apart.
  EXPECT_FALSE(counts->rule->count);
  auto zero = prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=DAILY;COUNT=0"});
  ASSERT_TRUE(zero && zero->rule);
  EXPECT_EQ(zero->rule->count, 0u);
  // Only the first RRULE counts, even when the second is the valid one.
  EXPECT_FALSE(prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=SOMETIMES", "RRULE:FREQ=DAILY"}));
  auto first = prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=DAILY", "RRULE:FREQ=HOURLY"});
  ASSERT_TRUE(first && first->rule);
  EXPECT_EQ(first->rule->freq, calendar::Frequency::daily);
}

// A rule that cannot be followed drops the whole event, rather than showing it once as if it did
// not repeat. An unsupported frequency logs two lines, one naming it and one for the event. The
// other faults log the second alone.
TEST_F(EventPreparation, UnusableRulesDropTheEvent) {
  logs_.clear();
  EXPECT_FALSE(prepare({"DTSTART:20250106T090000Z", "RRULE:FREQ=HOURLY;COUNT=3"}));
  EXPECT_TRUE(logs_.contains("calendar: unsupported RRULE FREQ=HOURLY, event skipped"));
  EXPECT_TRUE(logs_.contains("calendar: event with unsupported RRULE skipped"));
  for (std::string_view rule : {"RRULE:FREQ=DAILY;INTERVAL=0", "RRULE:INTERVAL=2", "RRULE:", "RRULE:FREQ=DAILY;INTERVAL=-1",
                                "RRULE:FREQ=DAILY;INTERVAL=99999999999", "RRULE:FREQ=DAILY;UNTIL=garbage"}) {
    logs_.clear();
    EXPECT_FALSE(prepare({"DTSTART:20250106T090000Z", rule})) << rule;
    EXPECT_EQ(logs_.count("calendar: event with unsupported RRULE skipped"), 1) << rule;
    EXPECT_FALSE(logs_.contains("unsupported RRULE FREQ")) << rule;
  }
}

// UNTIL is stored as a UTC instant. A bare date means the end of that day in the zone of the
// start: 23:59:59 in Berlin, at +1 hour, is 22:59:59 UTC. A floating time is read in that zone
// too, and one with "Z" is taken as it stands.
TEST_F(EventPreparation, UntilForms) {
  auto date = prepare({"DTSTART;TZID=Europe/Berlin:20250106T090000", "RRULE:FREQ=DAILY;UNTIL=20250131"});
  ASSERT_TRUE(date && date->rule);
  EXPECT_EQ(date->rule->until_ms, utc_ms(2025, 1, 31, 22, 59, 59));
  auto floating = prepare({"DTSTART;TZID=Europe/Berlin:20250106T090000", "RRULE:FREQ=DAILY;UNTIL=20250131T235959"});
  ASSERT_TRUE(floating && floating->rule);
  EXPECT_EQ(floating->rule->until_ms, utc_ms(2025, 1, 31, 22, 59, 59));
  auto utc = prepare({"DTSTART;TZID=Europe/Berlin:20250106T090000", "RRULE:FREQ=DAILY;UNTIL=20250131T235959Z"});
  ASSERT_TRUE(utc && utc->rule);
  EXPECT_EQ(utc->rule->until_ms, utc_ms(2025, 1, 31, 23, 59, 59));
}

TEST_F(EventPreparation, ExtraAndExcludedDates) {
  auto e = prepare({"DTSTART:20250101T100000Z",
                    "EXDATE;TZID=Europe/Paris:20250107T100000,garbage,20250114T100000",
                    "EXDATE;VALUE=DATE:20250120", "RDATE;VALUE=PERIOD:20250105T100000Z/PT1H",
                    "RDATE;TZID=Asia/Tokyo:20250106T090000,20250107"});
  ASSERT_TRUE(e);
  // Excluded dates are held as UTC instants, so 10:00 in Paris becomes 09:00. The unreadable entry
  // is skipped without losing its neighbours, and the date-only one counts from midnight, which is
  // UTC here.
  EXPECT_EQ(e->exdates, (std::unordered_set<int64_t>{utc_ms(2025, 1, 7, 9), utc_ms(2025, 1, 14, 9), utc_ms(2025, 1, 20)}));
  // Extra dates keep their local reading and zone. Two lines give three entries, in order: the
  // start of the period, a time in Tokyo, and a bare date marked as such.
  ASSERT_EQ(e->rdates.size(), 3u);
  EXPECT_EQ(calendar::to_utc_ms(e->rdates[0].local, e->rdates[0].zone), utc_ms(2025, 1, 5, 10));
  EXPECT_EQ(calendar::zone_name(e->rdates[1].zone), "Asia/Tokyo");
  EXPECT_TRUE(e->rdates[2].is_date);
}

// The title is unescaped before it is trimmed. In the second case "\n" turns into a line break,
// which trims to nothing, so the placeholder is used and the second SUMMARY is not tried.
TEST_F(EventPreparation, TitleFromTheFirstSummary) {
  EXPECT_EQ(prepare({"DTSTART:20250101T100000Z", R"(SUMMARY:  Plan\, review\; ship  )"})->title, "Plan, review; ship");
  EXPECT_EQ(prepare({"DTSTART:20250101T100000Z", R"(SUMMARY:\n)", "SUMMARY:Second"})->title, "(No title)");
}

TEST_F(EventPreparation, PeopleAndDeclined) {
  auto e = prepare({"DTSTART:20250101T100000Z", "ATTENDEE;CN=Bob:mailto:bob@example.com",
                    "ORGANIZER;CN=Ann:mailto:ann@example.com", "ATTENDEE:MAILTO:ANN@EXAMPLE.COM",
                    "ATTENDEE;CN=\"Cé\\, Dee\":", "ATTENDEE:", "ATTENDEE;CN=bob:mailto:BOB@example.com"});
  ASSERT_TRUE(e);
  // The organizer comes first wherever its line stands. Ann and Bob each appear twice but are
  // listed once, as addresses match without regard to case. A name without an address still
  // counts, and a line with neither is left out.
  EXPECT_EQ(e->attendees, (std::vector<std::string>{"Ann", "Bob", "Cé, Dee"}));

  // One organizer and 30 attendees, of which 20 people are kept. The owner's refusal stands on the
  // last line, past that limit, and must still be found.
  std::vector<std::string> lines = {"DTSTART:20250101T100000Z", "ORGANIZER;PARTSTAT=DECLINED:mailto:me@example.com"};
  for (int i = 0; i < 29; ++i) lines.push_back("ATTENDEE:mailto:p" + std::to_string(i) + "@example.com");
  lines.push_back("ATTENDEE;PARTSTAT=declined:mailto:Me@Example.com");
  auto many = calendar::prepare_event("u", calendar::read_content_lines(testing::feed_of_events({lines})), {}, std::string("me@example.com"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->attendees.size(), 20u);
  EXPECT_EQ(many->attendees[0], "me@example.com");
  EXPECT_TRUE(many->declined);

  // A refusal counts only on an ATTENDEE line, only by the first PARTSTAT, and only when an owner
  // is given. These three cases lack one condition each.
  EXPECT_FALSE(prepare({"DTSTART:20250101T100000Z", "ORGANIZER;PARTSTAT=DECLINED:mailto:me@example.com"},
                       "me@example.com")->declined);
  EXPECT_FALSE(prepare({"DTSTART:20250101T100000Z", "ATTENDEE;PARTSTAT=ACCEPTED;PARTSTAT=DECLINED:mailto:me@example.com"},
                       "me@example.com")->declined);
  EXPECT_FALSE(prepare({"DTSTART:20250101T100000Z", "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com"})->declined);
}

TEST_F(EventPreparation, MonthDayCandidates) {
  calendar::RecurrenceRule r;
  r.freq = calendar::Frequency::monthly;
  r.by_month_day = {30, -1};
  // February 2024 has no 30th, and -1 is its last day, the 29th.
  EXPECT_EQ(calendar::month_day_candidates(2024, 2, r, true, 1), (std::vector<calendar::CivilDate>{{2024, 2, 29}}));
  r.by_month_day = {31, -31};
  EXPECT_TRUE(calendar::month_day_candidates(2024, 4, r, true, 1).empty());
  r.by_month_day = {1, 8, 15};
  r.by_day = {{calendar::Weekday::th, 3}};
  // With month days given, weekdays only filter and their ordinal is ignored. All three dates are
  // Thursdays, so all stay, although the rule says the third.
  EXPECT_EQ(calendar::month_day_candidates(2024, 2, r, true, 1), (std::vector<calendar::CivilDate>{{2024, 2, 1}, {2024, 2, 8}, {2024, 2, 15}}));
  r.by_month_day.clear();
  r.by_day = {{calendar::Weekday::su, -1}};
  EXPECT_EQ(calendar::month_day_candidates(2024, 2, r, true, 1), (std::vector<calendar::CivilDate>{{2024, 2, 25}}));
  r.by_day = {{calendar::Weekday::mo, 5}};
  EXPECT_TRUE(calendar::month_day_candidates(2024, 2, r, true, 1).empty());
  r.by_day = {{calendar::Weekday::mo, {}}, {calendar::Weekday::mo, 1}};
  // Each BYDAY entry adds its own dates in turn, so 5 February comes twice and last. Callers must
  // sort and remove duplicates if they need to.
  EXPECT_EQ(calendar::month_day_candidates(2024, 2, r, true, 1),
            (std::vector<calendar::CivilDate>{{2024, 2, 5}, {2024, 2, 12}, {2024, 2, 19}, {2024, 2, 26}, {2024, 2, 5}}));
  r.by_day.clear();
  // With no day in the rule, the last argument gives the day, but only if the flag before it is
  // true. A month without that day, such as February for 31, gives nothing and does not move to
  // its last day.
  EXPECT_TRUE(calendar::month_day_candidates(2024, 2, r, true, 31).empty());
  EXPECT_TRUE(calendar::month_day_candidates(2024, 3, r, false, 31).empty());
  EXPECT_EQ(calendar::month_day_candidates(2024, 3, r, true, 31), (std::vector<calendar::CivilDate>{{2024, 3, 31}}));
}

// Ordinals count from 1, and negative ones from the end: of three dates, -1 is the last and -3 the
// first. Beyond either end the result is empty, and without an ordinal the list comes back whole.
TEST_F(EventPreparation, PickOrdinal) {
  std::vector<calendar::CivilDate> d = {{2024, 1, 1}, {2024, 1, 8}, {2024, 1, 15}};
  EXPECT_EQ(calendar::pick_ordinal(d, std::nullopt), d);
  EXPECT_EQ(calendar::pick_ordinal(d, 2), (std::vector<calendar::CivilDate>{{2024, 1, 8}}));
  EXPECT_EQ(calendar::pick_ordinal(d, -1), (std::vector<calendar::CivilDate>{{2024, 1, 15}}));
  EXPECT_EQ(calendar::pick_ordinal(d, -3), (std::vector<calendar::CivilDate>{{2024, 1, 1}}));
  EXPECT_TRUE(calendar::pick_ordinal(d, 4).empty());
  EXPECT_TRUE(calendar::pick_ordinal(d, -4).empty());
  EXPECT_EQ(calendar::parse_weekday("su"), calendar::Weekday::su);
  EXPECT_FALSE(calendar::parse_weekday("SUN"));
}

}  // namespace
}  // namespace orvak::notetaker
