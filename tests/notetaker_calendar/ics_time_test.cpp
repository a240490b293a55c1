/*
 * Checks how one date or time value from a feed becomes an instant. Reading gives a local date and
 * time together with a zone, which is UTC, floating, a fixed offset or a named zone; to_utc_ms
 * then turns the pair into UTC milliseconds, or into nothing when it is out of range. Floating
 * times depend on the TZ variable, so the tests that convert them set it themselves. An unknown
 * zone name is not an error but falls back to UTC with a warning, which is why the log is checked
 * as well.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "notetaker/calendar/ics_time.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "utils/unicode_text/regex.h"

namespace orvak::notetaker {
namespace {

using testing::kHourMs;
using testing::utc_ms;

// Lets a test leave out what it does not need. A missing tzid is passed on as a null pointer,
// which is different from an empty name; the pointer is to this function's own copy and is good
// only during the call.
std::optional<calendar::IcsTime> read(std::string_view value, std::optional<std::string> tzid = std::nullopt,
                            bool date_only = false, const calendar::TzidAliases& aliases = {}) {
  return calendar::parse_ics_datetime(value, tzid ? &*tzid : nullptr, date_only, aliases);
}

// The form of the text decides the kind of value: eight digits are a date even when no date was
// asked for, and a trailing Z means UTC.
TEST(IcsTime, ValueForms) {
  auto d = read("20240115");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->is_date);
  EXPECT_EQ(d->local.date, (calendar::CivilDate{2024, 1, 15}));
  ASSERT_TRUE(read("20240115", std::nullopt, true));
  EXPECT_TRUE(read("20240115", std::nullopt, true)->is_date);
  // When a date is required, a date with a time is refused and not cut down to its date.
  EXPECT_FALSE(read("20240115T090000", std::nullopt, true));
  EXPECT_FALSE(read("20240230"));  // 8 digits, no such date

  // The Z wins over the zone passed in. If New York applied, 09:00 would become 14:00 UTC.
  for (std::string_view v : {"20240115T090000Z", "20240115T090000z", "  20240115T090000Z "}) {
    auto t = read(v, "America/New_York");
    ASSERT_TRUE(t) << v;
    EXPECT_EQ(t->zone.kind, calendar::ZoneKind::utc);
    EXPECT_EQ(calendar::to_utc_ms(t->local, t->zone), utc_ms(2024, 1, 15, 9)) << v;
  }
  auto floating = read(" 20240115T090000 ");
  ASSERT_TRUE(floating);
  EXPECT_EQ(floating->zone.kind, calendar::ZoneKind::floating);
  // The time of day is kept as seconds since local midnight, here 32400.
  EXPECT_EQ(floating->local.seconds, 9 * 3600);

  // Each breaks the form in one way: seconds missing, a fraction, an hour of 25, dashes and
  // colons, no text, a space in place of the T, a numeric offset. None is repaired.
  for (std::string_view bad : {"20240115T0900", "20240115T090000.5Z", "20240115T250000", "2024-01-15T09:00:00",
                               "", "20240115 090000", "20240115T090000+0100"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

TEST(IcsTime, TzidRules) {
  test::LogCapture logs;
  // The second alias leads to a Windows zone name, which the table below accepts as a TZID but
  // which is no valid target for an alias.
  calendar::TzidAliases aliases = {{"Custom Eastern", "America/New_York"}, {"Bogus Alias", "W. Europe Standard Time"}};
  struct Case {
    std::string tzid;
    calendar::ZoneKind kind;
    std::string zone;  // IANA name, or the offset in seconds for fixed zones
    bool warned = false;
  };
  // Letter case matters for IANA names but not for Windows names: "europe/berlin" falls back with
  // a warning, "w. europe standard time" is found. "gmt" is no IANA name either, yet it is known
  // to mean UTC and gives no warning. An offset in brackets is turned into seconds, +05:30 into 5
  // * 3600 + 30 * 60 = 19800; without digits, or at 24 hours, it is refused. A name that is empty
  // once quotes and spaces are gone counts as no zone, so the time floats.
  const std::vector<Case> cases = {
      {"Europe/Berlin", calendar::ZoneKind::named, "Europe/Berlin"},
      {"\"Europe/Berlin\"", calendar::ZoneKind::named, "Europe/Berlin"},
      {"  \" Europe/Berlin \"  ", calendar::ZoneKind::named, "Europe/Berlin"},
      {"/zones/2007/Europe/Berlin", calendar::ZoneKind::named, "Europe/Berlin"},
      {"/softwarestudio.org/Tzfile/America/New_York", calendar::ZoneKind::named, "America/New_York"},
      {"US/Eastern", calendar::ZoneKind::named, "US/Eastern"},  // a link of the database
      {"GMT", calendar::ZoneKind::named, "GMT"},
      {"Custom Eastern", calendar::ZoneKind::named, "America/New_York"},
      // An alias whose location is not an IANA name goes on to the later rules.
      {"Bogus Alias", calendar::ZoneKind::utc, "", true},
      {"W. Europe Standard Time", calendar::ZoneKind::named, "Europe/Berlin"},
      {"w. europe standard time", calendar::ZoneKind::named, "Europe/Berlin"},
      {"Coordinated Universal Time", calendar::ZoneKind::named, "UTC"},
      {"UTC", calendar::ZoneKind::named, "UTC"},
      {"India Standard Time", calendar::ZoneKind::named, "Asia/Kolkata"},
      {"gmt", calendar::ZoneKind::utc, ""},
      {"Z", calendar::ZoneKind::utc, ""},
      {"(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi", calendar::ZoneKind::fixed, "19800"},
      {"(UTC-03:00) Brasilia", calendar::ZoneKind::fixed, "-10800"},
      {"(UTC) Coordinated Universal Time", calendar::ZoneKind::utc, "", true},
      {"(UTC+24:00) Nowhere", calendar::ZoneKind::utc, "", true},
      {"europe/berlin", calendar::ZoneKind::utc, "", true},
      {"../../../../etc/passwd", calendar::ZoneKind::utc, "", true},
      {"posix/Europe/Vaduz", calendar::ZoneKind::utc, "", true},  // a file of the zoneinfo folder, not a name
      {"  \"\" ", calendar::ZoneKind::floating, ""},
  };
  for (const auto& c : cases) {
    // Without this, a warning from an earlier row would count for all later ones.
    logs.clear();
    auto t = read("20240115T090000", c.tzid, false, aliases);
    ASSERT_TRUE(t) << c.tzid;
    EXPECT_EQ(t->zone.kind, c.kind) << c.tzid;
    if (c.kind == calendar::ZoneKind::named) {
      EXPECT_EQ(calendar::zone_name(t->zone), c.zone) << c.tzid;
    }
    if (c.kind == calendar::ZoneKind::fixed) {
      EXPECT_EQ(std::to_string(t->zone.offset_seconds), c.zone) << c.tzid;
    }
    // Tested in both directions: a zone that is understood must not warn, and a guess at UTC must
    // not pass silently.
    EXPECT_EQ(logs.contains("falling back to UTC"), c.warned) << c.tzid;
  }
  logs.clear();
  read("20240115T090000", "europe/berlin");
  EXPECT_TRUE(logs.contains("calendar: unknown time zone 'europe/berlin', falling back to UTC"));
}

TEST(IcsTime, EveryWindowsZoneNamesAnInstalledZone) {
  // Each row of the compiled table, read back from its source: the name (in upper case, as
  // feeds write it) must reach exactly the row's IANA zone.
  std::string table = test::read_file(test::source_dir() / "src/notetaker/calendar/windows_zones.inc");
  auto row = utils::unicode_text::Regex::compile(R"re(\{"([^"]+)", "([^"]+)"\})re");
  // A pattern that fails to compile gives no object, and the next call would go through an empty
  // one.
  ASSERT_TRUE(row);
  int rows = 0;
  row->for_each_match(table, [&](const utils::unicode_text::RegexMatch& m) {
    ++rows;
    std::string windows(m.group(1));
    // toupper is undefined for negative values, which a plain char can hold, hence the cast
    // through unsigned char.
    for (char& c : windows) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto t = read("20240115T090000", windows);
    // Inside the lambda a failed ASSERT leaves only the current row; the remaining rows are still
    // checked.
    ASSERT_TRUE(t) << windows;
    EXPECT_EQ(t->zone.kind, calendar::ZoneKind::named) << windows;
    // Checks the zone database of the machine as well as the table: a row is of no use if its zone
    // is not installed.
    EXPECT_NE(calendar::find_iana_zone(m.group(2)), nullptr) << m.group(2);
    // Names that are IANA names themselves ("UTC") are found before the table.
    if (windows != "UTC") {
      EXPECT_EQ(calendar::zone_name(t->zone), m.group(2)) << windows;
    }
  });
  // Guards the test itself: if the pattern stopped matching the table's layout, no row would be
  // checked and everything above would pass. A row added to or taken from the table changes this
  // number.
  EXPECT_EQ(rows, 104);
}

TEST(IcsTime, NewYorkGapAndOverlap) {
  auto ny = read("20240310T023000", "America/New_York");
  ASSERT_TRUE(ny);
  // Skipped hour: read one hour later, as 03:30 daylight time.
  EXPECT_EQ(calendar::to_utc_ms(ny->local, ny->zone), utc_ms(2024, 3, 10, 7, 30));
  auto repeated = read("20241103T013000", "America/New_York");
  // Repeated hour: the first (daylight-time) instant.
  EXPECT_EQ(calendar::to_utc_ms(repeated->local, repeated->zone), utc_ms(2024, 11, 3, 5, 30));
  auto winter = read("20240115T090000", "America/New_York");
  EXPECT_EQ(calendar::to_utc_ms(winter->local, winter->zone), utc_ms(2024, 1, 15, 14));
  auto fixed = read("20240115T090000", "(UTC+05:30) Chennai");
  EXPECT_EQ(calendar::to_utc_ms(fixed->local, fixed->zone), utc_ms(2024, 1, 15, 3, 30));
}

TEST(IcsTime, FloatingTimesFollowTheComputersZone) {
  struct Case {
    std::string tz;
    calendar::LocalDateTime local;
    std::optional<int64_t> utc;
  };
  const calendar::LocalDateTime jan{{2024, 1, 15}, 9 * 3600};
  // In both Etc names and POSIX strings the sign is reversed, so GMT-1 and CET-1 are east of UTC
  // and EST5 is west: 09:00 there is 14:00 UTC. For the CET rule, 02:30 on 30 March is skipped and
  // read at UTC+1 as 01:30 UTC, and 02:30 on 26 October happens twice and is read first at UTC+2,
  // as 00:30 UTC.
  const std::vector<Case> cases = {
      {"Etc/GMT-1", jan, utc_ms(2024, 1, 15, 8)},  // one hour east of UTC all year
      {":Etc/GMT-1", jan, utc_ms(2024, 1, 15, 8)},
      {"Europe/Berlin", {{2024, 7, 15}, 9 * 3600}, utc_ms(2024, 7, 15, 7)},
      {"America/New_York", {{2024, 3, 10}, 2 * 3600 + 1800}, utc_ms(2024, 3, 10, 7, 30)},
      {"America/New_York", {{2024, 11, 3}, 3600 + 1800}, utc_ms(2024, 11, 3, 5, 30)},
      // POSIX rule strings: the same gap and overlap rules.
      {"EST5", jan, utc_ms(2024, 1, 15, 14)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {{2025, 3, 30}, 2 * 3600 + 1800}, utc_ms(2025, 3, 30, 1, 30)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {{2025, 10, 26}, 2 * 3600 + 1800}, utc_ms(2025, 10, 26, 0, 30)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {{2025, 7, 1}, 9 * 3600}, utc_ms(2025, 7, 1, 7)},
      {"UTC", jan, utc_ms(2024, 1, 15, 9)},
  };
  for (const auto& c : cases) {
    // TZ changes from row to row within one process, so the conversion has to follow the current
    // value and not one remembered from an earlier call.
    test::ScopedEnv env(test::EnvOverrides{{"TZ", c.tz}});
    EXPECT_EQ(calendar::local_to_utc_ms(c.local), c.utc) << c.tz;
    // A floating zone must take the same path as the direct call, otherwise feeds and other local
    // times would disagree.
    EXPECT_EQ(calendar::to_utc_ms(c.local, calendar::IcsZone::floating()), c.utc) << c.tz;
  }
}

TEST(IcsTime, ComputersZoneWithoutTz) {
  // Without TZ (or with a TZ that is neither a zone name nor a rule string) the zone is the
  // one /etc/localtime links to; this machine's link decides the expected zone.
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  auto at = target.rfind("zoneinfo/");
  // The order matters: with npos, at + 9 would wrap round to 8 and substr could throw on a short
  // path. Nine is the length of "zoneinfo/", so a link ending in zoneinfo/Europe/Berlin leaves
  // "Europe/Berlin".
  if (ec || at == std::string::npos || !calendar::find_iana_zone(target.substr(at + 9))) {
    GTEST_SKIP() << "/etc/localtime does not link to a zone of the database";
  }
  calendar::IcsZone system{calendar::ZoneKind::named, calendar::find_iana_zone(target.substr(at + 9)), 0};
  // One date in winter and one in summer, so that in a zone with summer time both offsets are
  // compared.
  for (const calendar::LocalDateTime& t : {calendar::LocalDateTime{{2024, 1, 15}, 9 * 3600}, calendar::LocalDateTime{{2024, 7, 15}, 9 * 3600}}) {
    {
      // A nullopt removes the variable altogether, which is not the same as setting it to an empty
      // text.
      test::ScopedEnv env(test::EnvOverrides{{"TZ", std::nullopt}});
      EXPECT_EQ(calendar::local_to_utc_ms(t), calendar::to_utc_ms(t, system));
    }
    {
      test::ScopedEnv env(test::EnvOverrides{{"TZ", "Not/A_Zone"}});
      EXPECT_EQ(calendar::local_to_utc_ms(t), calendar::to_utc_ms(t, system));
    }
  }
}

// When a parameter is given twice, the first one counts, and its value is read without regard to
// case.
TEST(IcsTime, ParameterReading) {
  auto p = testing::props_of({"DTSTART;VALUE=Date;VALUE=DATE-TIME:20250301",
                              "DTSTART;VALUE=DATE-TIME;VALUE=DATE:20250301T090000",
                              "DTSTART;TZID=Europe/Paris;TZID=Asia/Tokyo:20250301T090000"});
  ASSERT_EQ(p.size(), 3u);
  auto a = calendar::parse_time_property(p[0], {});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_date);
  auto b = calendar::parse_time_property(p[1], {});
  // If the last VALUE counted, this would be a required date with a time attached, and there would
  // be no result at all.
  ASSERT_TRUE(b);  // only the first VALUE counts
  EXPECT_FALSE(b->is_date);
  auto c = calendar::parse_time_property(p[2], {});
  ASSERT_TRUE(c);
  EXPECT_EQ(calendar::zone_name(c->zone), "Europe/Paris");
}

TEST(IcsTime, OutOfRangeReadingsHaveNoInstant) {
  EXPECT_FALSE(calendar::to_utc_ms(calendar::LocalDateTime{{40000, 1, 1}, 0}, calendar::IcsZone::utc()));
  // Midnight in a zone one hour west of UTC is 01:00 UTC, so the result is 3,600,000 ms after the
  // epoch: the offset is subtracted, not added.
  EXPECT_EQ(calendar::to_utc_ms(calendar::LocalDateTime{{1970, 1, 1}, 0}, calendar::IcsZone::fixed(-3600)), 3'600'000);
  // Dates long before 1970 are still in range and give a negative number of milliseconds.
  EXPECT_EQ(calendar::to_utc_ms(calendar::LocalDateTime{{1600, 3, 1}, 0}, calendar::IcsZone::utc()), utc_ms(1600, 3, 1));
}

}  // namespace
}  // namespace orvak::notetaker
