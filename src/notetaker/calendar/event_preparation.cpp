/*
 * Turns the properties of one VEVENT into a PreparedEvent in two steps. prepare_event_times
 * settles the start, then the length, the rule and last the extra and excluded dates; the order
 * matters because each later part reads fields set by an earlier one. describe_event then fills in
 * title, people, declined flag and link on the same object, so a caller can leave it out for an
 * event with nothing to show. A missing or unreadable start or an unusable rule drops the whole
 * event, while a bad list item, end or duration is passed over and the event stays.
 */
#include "notetaker/calendar/event_preparation.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "log/log.h"
#include "notetaker/calendar/ascii.h"
#include "notetaker/calendar/link_finder.h"
#include "notetaker/calendar/log_target.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::calendar {

namespace {

using utils::trim_unicode_whitespace;

constexpr int64_t kDayMs = 86'400'000;
// Thirty minutes, the length of a timed event whose end and duration give nothing usable.
constexpr int64_t kDefaultDurationMs = 1'800'000;
constexpr std::size_t kMaxAttendees = 20;

// When a property is repeated, the earliest one in the event counts. The pointer refers into
// `props` and lasts only as long as that vector is left alone.
const IcsProperty* first(const std::vector<IcsProperty>& props, std::string_view name) {
  for (const auto& p : props) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Decimal numbers as the rule parts are written: an optional sign, then digits only.
std::optional<uint64_t> parse_magnitude(std::string_view s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  // Checking against `max` after each digit keeps `v` small enough that the next multiplication by
  // ten cannot wrap, since the callers pass limits of at most 32 bits. Excess leading zeros are
  // therefore harmless, and a long number is refused instead of wrapping into range.
  uint64_t v = 0;
  for (char c : s) {
    if (!::orvak::notetaker::calendar::ascii::is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// A leading "+" is accepted, but "-" is not a digit and makes the whole number unreadable.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto v = parse_magnitude(s, std::numeric_limits<uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign. The negation below is done in 64 bits because 2147483648 does not fit an int32_t before
  // it is negated.
  auto v = parse_magnitude(s, negative ? uint64_t{2'147'483'648} : uint64_t{2'147'483'647});
  if (!v) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v));
}

// Calls `fn` at least once, with an empty item for an empty list, and once for each gap: "MO,,TU"
// gives "MO", "" and "TU". The callbacks therefore have to cope with empty items.
template <class F>
void for_each_item(std::string_view list, const F& fn) {
  std::size_t start = 0;
  while (true) {
    std::size_t comma = list.find(',', start);
    fn(trim_unicode_whitespace(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Reads the weekday from the last two characters and the ordinal from whatever stands before them:
// "-1FR" gives Friday with -1, "MO" gives Monday with none. An ordinal that is 0 or unreadable is
// left unset, which keeps the rule that a stored ordinal is never 0.
std::optional<ByDay> parse_by_day(std::string_view item) {
  if (item.size() < 2) return std::nullopt;
  for (char c : item) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  auto weekday = parse_weekday(item.substr(item.size() - 2));
  if (!weekday) return std::nullopt;
  ByDay entry{*weekday, std::nullopt};
  std::string_view ordinal = item.substr(0, item.size() - 2);
  if (!ordinal.empty()) {
    auto n = parse_i32(ordinal);
    if (n && *n != 0) entry.ordinal = *n;
  }
  return entry;
}

// Holds references, so it may live only as long as the aliases and the event it was built from; it
// is made for a single parse_rule call.
struct RuleContext {
  const TzidAliases& aliases;
  const IcsZone& start_zone;
  bool* sub_daily = nullptr;  // set for a frequency finer than a day
};

// Nothing when the rule cannot be used (the messages are logged here).
std::optional<RecurrenceRule> parse_rule(std::string_view value, const RuleContext& ctx) {
  RecurrenceRule rule;
  bool have_freq = false;
  bool invalid = false;
  std::size_t start = 0;
  while (!invalid) {
    std::size_t semi = value.find(';', start);
    std::string_view piece = value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // One past the end marks that no piece is left. A trailing ";" gives exactly value.size()
    // instead, so one more empty piece is read, which has no "=" and is passed over.
    start = semi == std::string_view::npos ? value.size() + 1 : semi + 1;
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view raw_key = piece.substr(0, eq);
      std::string key = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(raw_key));
      std::string_view v = trim_unicode_whitespace(piece.substr(eq + 1));
      if (key.empty()) {
        // skipped
      } else if (key == "FREQ") {
        std::string f = ::orvak::notetaker::calendar::ascii::to_upper(v);
        have_freq = true;
        if (f == "DAILY") rule.freq = Frequency::daily;
        else if (f == "WEEKLY") rule.freq = Frequency::weekly;
        else if (f == "MONTHLY") rule.freq = Frequency::monthly;
        else if (f == "YEARLY") rule.freq = Frequency::yearly;
        else {
          log::warn(calendar_log_target, "calendar: unsupported RRULE FREQ={}, event skipped", f);
          // Only the three finer frequencies are reported to the caller; any other unknown name
          // drops the event with just the log message.
          if (ctx.sub_daily && (f == "HOURLY" || f == "MINUTELY" || f == "SECONDLY")) *ctx.sub_daily = true;
          invalid = true;
        }
      } else if (key == "INTERVAL") {
        auto n = parse_u32(v);
        // An interval of 0 or an unreadable one spoils the whole rule, whereas a missing INTERVAL
        // keeps the default of 1.
        if (!n || *n == 0) invalid = true;
        else rule.interval = *n;
      } else if (key == "COUNT") {
        rule.count = parse_u32(v);
      } else if (key == "UNTIL") {
        auto t = parse_ics_datetime(v, nullptr, false, ctx.aliases);
        if (!t) {
          invalid = true;
        } else if (t->is_date) {
          // A date without a time includes that whole day, so the limit is its last second, 86399
          // or 23:59:59, read in the zone of the event's start.
          rule.until_ms = to_utc_ms(LocalDateTime{t->local.date, 86'399}, ctx.start_zone);
        } else {
          // A limit written without a zone is taken in the start's zone, so that it is compared on
          // the same clock as the occurrences.
          rule.until_ms = to_utc_ms(t->local, t->zone.kind == ZoneKind::floating ? ctx.start_zone : t->zone);
        }
      } else if (key == "BYDAY") {
        // Items are judged one by one: an unreadable weekday is left out and the others still
        // count.
        for_each_item(v, [&](std::string_view item) {
          if (auto d = parse_by_day(item)) rule.by_day.push_back(*d);
        });
      } else if (key == "BYMONTHDAY") {
        // A repeated part replaces the earlier list. The filter below keeps the range the type
        // promises, so 0, 32 and -32 are dropped and month_day_candidates need not check for them.
        rule.by_month_day.clear();
        for_each_item(v, [&](std::string_view item) {
          auto n = parse_i32(item);
          if (n && *n != 0 && *n >= -31 && *n <= 31) rule.by_month_day.push_back(*n);
        });
      } else if (key == "BYMONTH") {
        rule.by_month.clear();
        for_each_item(v, [&](std::string_view item) {
          auto n = parse_u32(item);
          if (n && *n >= 1 && *n <= 12) rule.by_month.push_back(*n);
        });
      } else if (key == "BYSETPOS") {
        rule.by_set_pos.clear();
        for_each_item(v, [&](std::string_view item) {
          auto n = parse_i32(item);
          if (n && *n != 0) rule.by_set_pos.push_back(*n);
        });
      } else if (key == "WKST") {
        if (auto w = parse_weekday(v)) rule.wkst = *w;
      } else if (key == "BYHOUR" || key == "BYMINUTE" || key == "BYSECOND" || key == "BYWEEKNO" ||
                 key == "BYYEARDAY") {
        // The part is dropped but the rule stays in use, so the event repeats as its remaining
        // parts say.
        log::warn(calendar_log_target, "calendar: RRULE part {} is not supported and is ignored", raw_key);
      }
    }
    if (start > value.size()) break;
  }
  // A rule that names no FREQ is refused here, since otherwise the default of daily would pass for
  // the feed's own choice.
  if (invalid || !have_freq) {
    log::warn(calendar_log_target, "calendar: event with unsupported RRULE skipped");
    return std::nullopt;
  }
  return rule;
}

// Builds the attendee list with the organizer first, then the attendees in feed order, without
// repeats. Two entries are the same person when their addresses, or their names where there is no
// address, match after lower-casing.
void read_people(const std::vector<IcsProperty>& props, const std::optional<std::string>& owner,
                 PreparedEvent& event) {
  std::unordered_set<std::string> keys;
  auto take = [&](const IcsProperty& p, bool attendee) {
    std::string_view address = trim_unicode_whitespace(p.value);
    if (::orvak::notetaker::calendar::ascii::istarts_with(address, "mailto:")) address = trim_unicode_whitespace(address.substr(7));
    std::string name;
    // The unescaped text is a temporary, so the trimmed view of it has to be copied into a string
    // within this same statement.
    if (const std::string* cn = p.param("CN")) name = std::string(trim_unicode_whitespace(unescape_text(*cn)));
    if (attendee && owner) {
      const std::string* partstat = p.param("PARTSTAT");
      // Checked before the limit and the repeat test below, so that the owner's refusal is noticed
      // even when the owner is the thirtieth attendee or already listed as organizer. Without a
      // known owner no event counts as declined.
      if (partstat && ::orvak::notetaker::calendar::ascii::iequals(*partstat, "declined") && ::orvak::notetaker::calendar::ascii::iequals(address, *owner)) event.declined = true;
    }
    if (name.empty() && address.empty()) return;
    if (event.attendees.size() >= kMaxAttendees) return;
    std::string key = utils::unicode_text::to_lower(address.empty() ? std::string_view(name) : address);
    if (!keys.insert(std::move(key)).second) return;
    event.attendees.push_back(name.empty() ? std::string(address) : std::move(name));
  };
  // A separate pass, so that the organizer gets a place under the limit of 20 wherever the line
  // stands in the event.
  for (const auto& p : props) {
    if (p.name == "ORGANIZER") take(p, false);
  }
  for (const auto& p : props) {
    if (p.name == "ATTENDEE") take(p, true);
  }
}

// Keeps RDATE readings as written and turns EXDATE readings into instants at once. It needs
// event.duration_ms already set, because the window test for excluded dates uses it as the span.
void read_extra_dates(const std::vector<IcsProperty>& props, const TzidAliases& aliases, const TimeWindow* window,
                      PreparedEvent& event) {
  for (const auto& p : props) {
    bool rdate = p.name == "RDATE";
    if (!rdate && p.name != "EXDATE") continue;
    bool date_only = is_date_value(p);
    const std::string* tzid = p.param("TZID");
    for_each_item(p.value, [&](std::string_view item) {
      // An item may be a period, a start and an end or length joined by "/"; only the start is
      // kept. Without a slash, find gives npos and the item stays whole.
      item = item.substr(0, item.find('/'));
      auto t = parse_ics_datetime(item, tzid, date_only, aliases);
      if (!t) return;
      if (rdate) {
        event.rdates.push_back(*t);
        return;
      }
      if (window && !reading_may_touch(t->local, event.duration_ms, *window)) return;
      // All-day exclusions become midnight without a zone, just as prepare_event_times converts an
      // all-day start, so that the two can match as instants.
      auto instant = t->is_date ? local_to_utc_ms(LocalDateTime{t->local.date, 0}) : to_utc_ms(t->local, t->zone);
      if (instant) event.exdates.insert(*instant);
    });
  }
}

}  // namespace

std::optional<Weekday> parse_weekday(std::string_view text) {
  // The order has to follow the Weekday enum, because the index found is cast straight to it.
  static constexpr std::string_view names[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::string upper = ::orvak::notetaker::calendar::ascii::to_upper(text);
  for (uint32_t i = 0; i < 7; ++i) {
    if (upper == names[i]) return static_cast<Weekday>(i);
  }
  return std::nullopt;
}

// Gathers digits in `pending` until a designator gives them a unit, then adds the product to
// `total`. "PT1H30M" gives 1 * 3600000 + 30 * 60000 = 5400000. Overflow at any step makes the
// duration unreadable instead of wrapping.
std::optional<int64_t> parse_duration_ms(std::string_view value) {
  std::string_view v = trim_unicode_whitespace(value);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || (v.front() != 'P' && v.front() != 'p')) return std::nullopt;
  v.remove_prefix(1);
  bool time_part = false;
  bool any_designator = false;
  bool have_digits = false;
  int64_t pending = 0;
  int64_t total = 0;
  for (char raw : v) {
    char c = ::orvak::notetaker::calendar::ascii::upper(raw);
    if (c == 'T') {
      time_part = true;
      continue;
    }
    if (::orvak::notetaker::calendar::ascii::is_digit(c)) {
      if (__builtin_mul_overflow(pending, int64_t{10}, &pending) ||
          __builtin_add_overflow(pending, int64_t{c - '0'}, &pending)) {
        return std::nullopt;
      }
      have_digits = true;
      continue;
    }
    // Hours, minutes and seconds count only after "T". That also turns away "P1M", where the "M"
    // would mean months, which have no fixed length.
    int64_t unit = 0;
    if (c == 'D') unit = 86'400'000;
    else if (c == 'W') unit = 604'800'000;
    else if (c == 'H' && time_part) unit = 3'600'000;
    else if (c == 'M' && time_part) unit = 60'000;
    else if (c == 'S' && time_part) unit = 1'000;
    else return std::nullopt;
    if (!have_digits) return std::nullopt;
    int64_t part = 0;
    if (__builtin_mul_overflow(pending, unit, &part) || __builtin_add_overflow(total, part, &total)) {
      return std::nullopt;
    }
    pending = 0;
    have_digits = false;
    any_designator = true;
  }
  // Refuses "P" and "PT", which name no amount, and "PT15", whose last digits have no unit.
  if (!any_designator || have_digits) return std::nullopt;
  return negative ? -total : total;
}

std::vector<CivilDate> pick_ordinal(const std::vector<CivilDate>& dates, std::optional<int32_t> ordinal) {
  if (!ordinal) return dates;
  int64_t n = *ordinal;
  int64_t len = static_cast<int64_t>(dates.size());
  // With five dates, 1 gives position 0 and -1 gives position 4. The sum is done in 64 bits, and
  // an ordinal beyond either end, such as 5 in a month with four Mondays, gives an empty list
  // instead of the nearest date.
  int64_t pos = n > 0 ? n - 1 : len + n;
  if (pos < 0 || pos >= len) return {};
  return {dates[static_cast<std::size_t>(pos)]};
}

// Month days take precedence and BYDAY then only filters them by weekday, with its ordinals
// unused. Without month days, BYDAY itself produces the dates, and only when both are empty may
// the fallback day serve.
std::vector<CivilDate> month_day_candidates(int32_t year, uint32_t month, const RecurrenceRule& rule,
                                            bool use_fallback, uint32_t fallback_day) {
  std::vector<CivilDate> out;
  int64_t n = days_in_month(year, month);
  if (!rule.by_month_day.empty()) {
    for (int32_t v : rule.by_month_day) {
      // Negative days count from the month's end: in a month of 30 days, -1 gives 30 + 1 - 1 = 30,
      // while -31 gives 0 and is skipped. A day the month lacks is left out, not moved to another
      // date.
      int64_t day = v > 0 ? v : n + 1 + v;
      if (day < 1 || day > n) continue;
      CivilDate d{year, month, static_cast<uint32_t>(day)};
      if (!rule.by_day.empty()) {
        uint32_t w = weekday_of(d);
        bool ok = false;
        for (const auto& bd : rule.by_day) ok = ok || static_cast<uint32_t>(bd.weekday) == w;
        if (!ok) continue;
      }
      out.push_back(d);
    }
    return out;
  }
  if (!rule.by_day.empty()) {
    uint32_t first_weekday = weekday_of(CivilDate{year, month, 1});
    for (const auto& bd : rule.by_day) {
      std::vector<CivilDate> days;
      // The first date with the wanted weekday. In a month starting on a Wednesday (2), Monday (0)
      // gives 1 + (0 + 7 - 2) % 7 = 6; adding 7 keeps the unsigned subtraction from going below
      // zero.
      uint32_t day = 1 + (static_cast<uint32_t>(bd.weekday) + 7 - first_weekday) % 7;
      for (; day <= n; day += 7) days.push_back(CivilDate{year, month, day});
      auto picked = pick_ordinal(days, bd.ordinal);
      out.insert(out.end(), picked.begin(), picked.end());
    }
    return out;
  }
  // A month too short for the fallback day gives no date at all, so a rule on the 31st passes over
  // April.
  if (use_fallback && fallback_day <= n) out.push_back(CivilDate{year, month, fallback_day});
  return out;
}

// Compares the wall-clock reading as if it were UTC, with three days added on both sides. It may
// say yes for a reading that turns out to miss the window, so it serves only to save conversions.
bool reading_may_touch(const LocalDateTime& local, int64_t span_ms, const TimeWindow& window) {
  // The sums are 128 bits wide because the window's ends and the span may lie near the limits of
  // int64_t.
  constexpr __int128 kMargin = 3 * __int128{kDayMs};
  const __int128 ms = __int128{local_seconds(local)} * 1000;
  return ms < __int128{window.to_ms} + kMargin && ms + span_ms + kMargin > __int128{window.from_ms};
}

// Passes no window, so every readable excluded date is converted.
std::optional<PreparedEvent> prepare_event(const std::string& uid, const std::vector<IcsProperty>& props,
                                           const TzidAliases& aliases, const std::optional<std::string>& owner) {
  auto event = prepare_event_times(uid, props, aliases);
  if (event) describe_event(*event, props, owner);
  return event;
}

// Expects an event from prepare_event_times and leaves its times alone.
void describe_event(PreparedEvent& event, const std::vector<IcsProperty>& props,
                    const std::optional<std::string>& owner) {
  if (const IcsProperty* p = first(props, "SUMMARY")) {
    event.title = std::string(trim_unicode_whitespace(unescape_text(p->value)));
  }
  // Also covers a SUMMARY that holds nothing but white space.
  if (event.title.empty()) event.title = "(No title)";

  read_people(props, owner, event);
  event.join_url = find_join_url(props);
}

// The length is measured from the start's instant, UNTIL may need the start's zone, and the
// excluded dates need the length, so these blocks cannot change places.
std::optional<PreparedEvent> prepare_event_times(const std::string& uid, const std::vector<IcsProperty>& props,
                                                 const TzidAliases& aliases, const TimeWindow* window,
                                                 bool* too_frequent) {
  PreparedEvent event;
  event.uid = uid;

  const IcsProperty* dtstart = first(props, "DTSTART");
  if (!dtstart) {
    log::warn(calendar_log_target, "calendar: event without DTSTART skipped");
    return std::nullopt;
  }
  auto start = parse_time_property(*dtstart, aliases);
  if (!start) {
    log::warn(calendar_log_target, "calendar: event with unparseable DTSTART skipped");
    return std::nullopt;
  }
  std::optional<int64_t> start_ms;
  event.start_date = start->local.date;
  if (start->is_date) {
    event.all_day = true;
    event.start_time = 0;
    event.start_zone = IcsZone::floating();
    // All-day events have no zone of their own; their start is midnight of the written date, kept
    // floating.
    start_ms = local_to_utc_ms(LocalDateTime{start->local.date, 0});
  } else {
    event.start_time = start->local.seconds;
    event.start_zone = start->zone;
    start_ms = to_utc_ms(start->local, start->zone);
  }
  if (!start_ms) return std::nullopt;

  std::optional<IcsTime> dtend;
  // A readable DTEND wins over DURATION, even when it lies before the start; DURATION is used only
  // when DTEND is missing or unreadable.
  if (const IcsProperty* p = first(props, "DTEND")) dtend = parse_time_property(*p, aliases);
  std::optional<int64_t> duration;
  if (const IcsProperty* p = first(props, "DURATION")) duration = parse_duration_ms(p->value);
  if (event.all_day) {
    int64_t days = 1;
    if (dtend) {
      // The end date is exclusive: from the 10th to the 12th is two days.
      days = days_from_civil(dtend->local.date) - days_from_civil(event.start_date);
    } else if (duration) {
      int64_t rounded = 0;
      // Rounds up to whole days: 36 hours are 129600000 ms, and adding 86399999 before dividing
      // gives 2. A sum that overflows counts as the longest length allowed.
      days = __builtin_add_overflow(*duration, int64_t{86'399'999}, &rounded) ? 366 : rounded / kDayMs;
    }
    // Brings a zero or negative length up to one day and keeps the product below within range.
    days = std::clamp<int64_t>(days, 1, 366);
    event.all_day_days = days;
    event.duration_ms = days * kDayMs;
  } else {
    event.duration_ms = kDefaultDurationMs;
    if (dtend) {
      auto end_ms = dtend->is_date ? local_to_utc_ms(LocalDateTime{dtend->local.date, 0})
                                   : to_utc_ms(dtend->local, dtend->zone);
      int64_t diff = 0;
      // An end that cannot be converted, or that is not after the start, leaves the default of
      // thirty minutes, so the length stays above 0.
      if (end_ms && !__builtin_sub_overflow(*end_ms, *start_ms, &diff) && diff > 0) event.duration_ms = diff;
    } else if (duration && *duration > 0) {
      event.duration_ms = *duration;
    }
  }

  if (const IcsProperty* p = first(props, "RRULE")) {
    bool sub_daily = false;
    event.rule = parse_rule(p->value, RuleContext{aliases, event.start_zone, &sub_daily});
    if (!event.rule) {
      // Such an event is not shown at all; the reader says so when it could have fallen in the window.
      if (sub_daily && too_frequent && (!window || *start_ms < window->to_ms)) *too_frequent = true;
      return std::nullopt;
    }
  }

  read_extra_dates(props, aliases, window, event);
  return event;
}

}  // namespace orvak::notetaker::calendar
