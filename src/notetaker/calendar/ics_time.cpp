/*
 * Reads the text of an iCalendar date or date-time into a wall-clock reading with a zone, and
 * separately converts such a pair to UTC milliseconds. Parsing checks the syntax and picks the
 * zone; the zone arithmetic waits until to_utc_ms or local_to_utc_ms is called. A value that
 * cannot be read or converted comes back as an empty optional, while a zone name that cannot be
 * matched still gives a usable time.
 */
#include "notetaker/calendar/ics_time.h"

#include "log/log.h"
#include "notetaker/calendar/ascii.h"
#include "notetaker/calendar/log_target.h"
#include "notetaker/calendar/zones.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"

namespace orvak::notetaker::calendar {

namespace {

// The caller must know that pos + count lies within s, because the index is not tested here. The
// result is written only on success.
bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int64_t& out) {
  int64_t v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!::orvak::notetaker::calendar::ascii::is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<CivilDate> read_date(std::string_view s) {
  int64_t y, m, d;
  // The length test comes first and keeps the three digit reads in range. "20240229" passes;
  // "2024-02-29" fails on its length.
  if (s.size() != 8 || !read_digits(s, 0, 4, y) || !read_digits(s, 4, 2, m) || !read_digits(s, 6, 2, d)) {
    return std::nullopt;
  }
  if (!is_valid_date(y, m, d)) return std::nullopt;
  return CivilDate{static_cast<int32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d)};
}

// "20240301T093000" gives 1 March 2024 and 9 * 3600 + 30 * 60 = 34,200 seconds. A trailing Z must
// be cut off before the call, since exactly 15 characters are accepted.
std::optional<LocalDateTime> read_date_time(std::string_view s) {
  if (s.size() != 15 || s[8] != 'T') return std::nullopt;
  auto date = read_date(s.substr(0, 8));
  int64_t h, mi, se;
  if (!date || !read_digits(s, 9, 2, h) || !read_digits(s, 11, 2, mi) || !read_digits(s, 13, 2, se)) {
    return std::nullopt;
  }
  // A seconds field of 60 is refused, not rolled over into the next minute.
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  return LocalDateTime{*date, static_cast<int32_t>(h * 3600 + mi * 60 + se)};
}

// "(UTC-03:30) Somewhere" gives -(3 * 3600 + 30 * 60) = -12,600 seconds. The city text after the
// bracket is ignored.
std::optional<int32_t> offset_label(const std::string& tzid) {
  static const utils::unicode_text::Regex re = *utils::unicode_text::Regex::compile(R"(^\(UTC([+-])(\d{2}):(\d{2})\))");
  std::optional<int32_t> offset;
  bool found = false;
  re.for_each_match(tzid, [&](const utils::unicode_text::RegexMatch& m) {
    if (found) return;
    found = true;
    auto number = [](std::string_view g) {
      int64_t v = 0;
      if (g.size() != 2 || !read_digits(g, 0, 2, v)) return int64_t{0};
      return v;
    };
    int64_t seconds = number(m.group(2)) * 3600 + number(m.group(3)) * 60;
    if (m.group(1) == "-") seconds = -seconds;
    // Two digits can spell up to 99 hours, so "(UTC+24:00)" matches the pattern but yields no
    // offset, and the caller goes on to its UTC fallback.
    if (seconds >= -86'399 && seconds <= 86'399) offset = static_cast<int32_t>(seconds);
  });
  return offset;
}

// Tries one reading of the name after another and takes the first that fits: exact name, path
// suffix, feed alias, Windows name, then UTC spellings and offset labels. An empty name counts as
// no zone at all, hence floating.
IcsZone zone_of_tzid(const std::string& raw, const TzidAliases& aliases) {
  std::string_view t = utils::trim_unicode_whitespace(raw);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  t = utils::trim_unicode_whitespace(t);
  if (t.empty()) return IcsZone::floating();
  if (auto z = find_iana_zone(t)) return IcsZone{ZoneKind::named, z, 0};
  if (t.front() == '/') {
    // Tries the text after each slash, longest first: "/vendor/x/Europe/Berlin" is looked up as
    // "vendor/x/Europe/Berlin", "x/Europe/Berlin" and then "Europe/Berlin".
    for (std::size_t at = t.find('/'); at != std::string_view::npos; at = t.find('/', at + 1)) {
      if (auto z = find_iana_zone(t.substr(at + 1))) return IcsZone{ZoneKind::named, z, 0};
    }
  }
  std::string cleaned(t);
  if (!aliases.empty()) {
    auto it = aliases.find(cleaned);
    if (it != aliases.end()) {
      // An alias that points to an unknown zone does not end the search; the later readings of the
      // original name still get their turn.
      if (auto z = find_iana_zone(it->second)) return IcsZone{ZoneKind::named, z, 0};
    }
  }
  std::string lower = utils::ascii_lower(cleaned);
  if (const std::string* iana = ::orvak::notetaker::calendar::zones::windows_zone(lower)) {
    if (auto z = find_iana_zone(*iana)) return IcsZone{ZoneKind::named, z, 0};
  }
  if (lower == "z" || lower == "gmt") return IcsZone::utc();
  if (auto offset = offset_label(cleaned)) return IcsZone::fixed(*offset);
  log::warn(calendar_log_target, "calendar: unknown time zone '{}', falling back to UTC", cleaned);
  return IcsZone::utc();
}

}  // namespace

std::optional<IcsTime> parse_ics_datetime(std::string_view value, const std::string* tzid, bool date_only,
                                          const TzidAliases& aliases) {
  std::string_view v = utils::trim_unicode_whitespace(value);
  bool eight_digits = v.size() == 8;
  for (std::size_t i = 0; eight_digits && i < v.size(); ++i) eight_digits = ::orvak::notetaker::calendar::ascii::is_digit(v[i]);
  // Eight digits are read as a date even when the property does not say so. With date_only set, a
  // value that also has a time is refused.
  if (date_only || eight_digits) {
    auto d = read_date(v);
    if (!d) return std::nullopt;
    return IcsTime{true, LocalDateTime{*d, 0}, IcsZone::floating()};
  }
  bool utc = !v.empty() && (v.back() == 'Z' || v.back() == 'z');
  if (utc) v.remove_suffix(1);
  auto local = read_date_time(v);
  if (!local) return std::nullopt;
  // A Z suffix outranks a TZID parameter; with neither, the reading floats.
  IcsZone zone = utc ? IcsZone::utc() : tzid ? zone_of_tzid(*tzid, aliases) : IcsZone::floating();
  return IcsTime{false, *local, zone};
}

bool is_date_value(const IcsProperty& property) {
  const std::string* v = property.param("VALUE");
  return v && ::orvak::notetaker::calendar::ascii::iequals(*v, "date");
}

std::optional<IcsTime> parse_time_property(const IcsProperty& property, const TzidAliases& aliases) {
  return parse_ics_datetime(property.value, property.param("TZID"), is_date_value(property), aliases);
}

std::optional<int64_t> to_utc_ms(const LocalDateTime& local, const IcsZone& zone) {
  if (!year_in_range(local.date.year)) return std::nullopt;
  int64_t ls = local_seconds(local);
  std::optional<int64_t> utc;
  switch (zone.kind) {
    case ZoneKind::utc:
      utc = ls;
      break;
    case ZoneKind::fixed:
      // The offset is east of UTC, so it is subtracted: 09:00 at +05:30 is 32,400 - 19,800 =
      // 12,600 seconds, or 03:30 UTC.
      utc = ls - zone.offset_seconds;
      break;
    case ZoneKind::named:
      utc = ::orvak::notetaker::calendar::zones::resolve(ls, [&](int64_t s) { return ::orvak::notetaker::calendar::zones::fit_named(zone.named, s); });
      break;
    case ZoneKind::floating:
      // A floating time gets its zone only now, so the result depends on the computer's zone at
      // the time of the call.
      return local_to_utc_ms(local);
  }
  if (!utc) return std::nullopt;
  return *utc * 1000;
}

std::optional<int64_t> local_to_utc_ms(const LocalDateTime& local) {
  if (!year_in_range(local.date.year)) return std::nullopt;
  int64_t ls = local_seconds(local);
  ::orvak::notetaker::calendar::zones::LocalZone zone = ::orvak::notetaker::calendar::zones::current_local_zone();
  std::optional<int64_t> utc;
  // A POSIX rule is preferred to a named zone. With neither, the reading is taken as UTC.
  if (zone.posix) {
    utc = ::orvak::notetaker::calendar::zones::resolve(ls, [&](int64_t s) { return zone.posix->fit(s); });
  } else if (zone.named) {
    utc = ::orvak::notetaker::calendar::zones::resolve(ls, [&](int64_t s) { return ::orvak::notetaker::calendar::zones::fit_named(zone.named, s); });
  } else {
    utc = ls;
  }
  if (!utc) return std::nullopt;
  return *utc * 1000;
}

}  // namespace orvak::notetaker::calendar
