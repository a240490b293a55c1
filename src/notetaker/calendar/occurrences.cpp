/*
 * Expands a prepared event into the start and end instants that touch a time window, and dresses
 * them as CalendarEvents. The event's own start is offered first, then the dates of its rule, then
 * its extra dates, and Expansion::emit filters them all. Rule dates are worked out as plain
 * calendar dates and converted to UTC as late as possible, since conversion is the costly step.
 * The rule and extra-date loops pay for their steps through ExpansionWork, and when it refuses,
 * the occurrences found so far are kept. Overrides take a separate path that places a single
 * occurrence.
 */
#include "notetaker/calendar/occurrences.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace orvak::notetaker::calendar {

namespace {

constexpr int64_t kDayMs = 86'400'000;
// Applies only when skipping ahead is switched off and the periods are walked one by one from the
// start.
constexpr int64_t kMaxSteppedPeriods = 200'000;
// A cap per event: the rule stops on reaching it, and the merged list is cut to it after sorting.
constexpr std::size_t kMaxOccurrences = 500;
// A zone conversion costs about as much as this many period or candidate steps.
constexpr uint64_t kConversionSteps = 8;
constexpr uint64_t kStepsBetweenClockReads = 4096;

// The Gregorian calendar repeats itself every 400 years: 146,097 days, 20,871 weeks, 4,800
// months. A rule's instances per period repeat with it, which lets COUNT be kept without
// visiting every period before the window.
constexpr int64_t kCycleDays = 146'097;
constexpr int64_t kCycleWeeks = 20'871;
constexpr int64_t kCycleMonths = 4'800;
constexpr int64_t kCycleYears = 400;

// C++ division rounds toward zero, which would put negative months in the wrong year.
// floor_div(-1, 12) starts with 0, sees a remainder with differing signs and returns -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// ceil_div(7, 2) is -floor_div(-7, 2) = 4.
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Each date takes the event's wall-clock time in its own zone, so a 09:00 meeting stays at 09:00
// across a clock change while its UTC time moves.
std::optional<int64_t> start_of(const PreparedEvent& e, const CivilDate& d) {
  return to_utc_ms(LocalDateTime{d, e.start_time}, e.start_zone);
}

std::optional<int64_t> end_of(const PreparedEvent& e, const CivilDate& d, int64_t start) {
  int64_t end = 0;
  if (e.all_day) {
    // An all-day end is the same wall-clock time some days later, so a day with a clock change may
    // last 23 or 25 hours. If that reading cannot be formed, days of exactly 24 hours are used.
    if (auto next = add_days(d, e.all_day_days)) {
      if (auto t = to_utc_ms(LocalDateTime{*next, e.start_time}, e.start_zone)) return t;
    }
    if (__builtin_add_overflow(start, e.all_day_days * kDayMs, &end)) return std::nullopt;
    return end;
  }
  if (__builtin_add_overflow(start, e.duration_ms, &end)) return std::nullopt;
  return end;
}

bool in_window(int64_t start, int64_t end, int64_t from_ms, int64_t to_ms) {
  // An event without length counts as one millisecond long, so one starting exactly at from_ms is
  // inside the window. The INT64_MAX test keeps the addition from overflowing.
  int64_t longest = std::max(end, start == INT64_MAX ? start : start + 1);
  return start < to_ms && longest > from_ms;
}

// Sorting must come first because std::unique removes only neighbouring equals.
template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The rule with each list reduced to its distinct values: repeats never change the instances
// (candidates are sorted and deduplicated), but a feed can repeat a value a million times.
// Ordinals and positions past any period's length all pick nothing; one of each stays, so
// that a list is never emptied.
struct Rule {
  RecurrenceRule r;
  uint32_t weekday_mask = 0;  // bit per weekday of by_day
  uint32_t month_mask = 0;    // bit per month of by_month

  explicit Rule(const RecurrenceRule& raw) {
    r.freq = raw.freq;
    r.interval = raw.interval;
    r.count = raw.count;
    r.until_ms = raw.until_ms;
    r.wkst = raw.wkst;
    // One pass over each list with a table of the values seen: linear however long it is.
    std::vector<bool> seen_day(7 * 110);
    for (ByDay bd : raw.by_day) {
      // A year holds at most 53 of one weekday, so 54 picks nothing, just like any larger number.
      if (bd.ordinal) bd.ordinal = std::clamp(*bd.ordinal, -54, 54);
      // Each weekday owns 110 slots: 0 for no ordinal, and 1 to 109 for the ordinals -54 to 54
      // after adding 55.
      const std::size_t slot = static_cast<std::size_t>(bd.weekday) * 110 + (bd.ordinal ? *bd.ordinal + 55 : 0);
      if (seen_day[slot]) continue;
      seen_day[slot] = true;
      weekday_mask |= 1u << static_cast<uint32_t>(bd.weekday);
      r.by_day.push_back(bd);
    }
    r.by_month_day = distinct(raw.by_month_day, -31, 31);
    for (uint32_t m : raw.by_month) {
      if (month_mask & (1u << m)) continue;
      month_mask |= 1u << m;
      r.by_month.push_back(m);
    }
    std::vector<int32_t> positions;
    positions.reserve(std::min<std::size_t>(raw.by_set_pos.size(), 801));
    // No period has more than 366 candidates, so 400 is already past the end from either side.
    for (int32_t v : raw.by_set_pos) positions.push_back(std::clamp(v, -400, 400));
    r.by_set_pos = distinct(positions, -400, 400);
  }

  // Keeps the first of each value in its original order and drops values outside the range. For
  // -31 to 31 the table has 63 entries, indexed by v - low.
  static std::vector<int32_t> distinct(const std::vector<int32_t>& values, int32_t low, int32_t high) {
    std::vector<bool> seen(static_cast<std::size_t>(high - low + 1));
    std::vector<int32_t> out;
    for (int32_t v : values) {
      if (v < low || v > high || seen[static_cast<std::size_t>(v - low)]) continue;
      seen[static_cast<std::size_t>(v - low)] = true;
      out.push_back(v);
    }
    return out;
  }

  bool has_weekday(uint32_t w) const { return weekday_mask & (1u << w); }
  bool has_month(uint32_t m) const { return month_mask & (1u << m); }

  // Periods after which the instances per period repeat.
  int64_t cycle() const {
    // With an interval of 3, 4,800 months are covered after 4,800 / gcd(4800, 3) = 1,600 periods;
    // with an interval of 7, nothing cancels and it takes 4,800 periods.
    auto over = [this](int64_t c) { return c / std::gcd(c, static_cast<int64_t>(r.interval)); };
    switch (r.freq) {
      case Frequency::daily:
        // Without month filters only the weekday matters, and it repeats after seven periods
        // whatever the interval. With no filter at all, each period gives one day.
        if (r.by_month.empty() && r.by_month_day.empty()) return r.by_day.empty() ? 1 : 7;
        return over(kCycleDays);
      case Frequency::weekly:
        // Each full week gives the same number of days unless a month filter cuts into it.
        return r.by_month.empty() ? 1 : over(kCycleWeeks);
      case Frequency::monthly:
        return over(kCycleMonths);
      case Frequency::yearly:
        return over(kCycleYears);
    }
    return 1;
  }
};

// The working state of one event's expansion. The event and the work counter are held by reference
// and the overridden set by pointer, so they must outlive it. The picked list is only a scratch
// buffer reused between periods.
struct Expansion {
  const PreparedEvent& e;
  const std::unordered_set<int64_t>* overridden;
  int64_t from_ms;
  int64_t to_ms;
  ExpansionWork& work;
  std::vector<Occurrence> occurrences;
  std::unordered_set<int64_t> seen;
  std::vector<CivilDate> picked;

  // Exclusions and overrides are matched by UTC start instant, not by date. When the same start is
  // offered twice, the first end wins. Starts outside the window are not recorded in the seen set.
  void emit(int64_t start, int64_t end) {
    if (e.exdates.count(start)) return;
    if (overridden && overridden->count(start)) return;
    if (!in_window(start, end, from_ms, to_ms)) return;
    if (!seen.insert(start).second) return;
    occurrences.push_back({start, end});
  }

  // For dates that take the event's own time and zone: the first date and the extra dates without
  // a time. A date that cannot be converted is passed over.
  void offer_date(const CivilDate& d) {
    auto start = start_of(e, d);
    if (!start) return;
    auto end = end_of(e, d, *start);
    if (!end) return;
    emit(*start, *end);
  }

  // The candidates of period n (i × interval), or false when the period cannot be formed.
  bool period(const Rule& rule, int64_t n, CivilDate& anchor, std::vector<CivilDate>& out) const {
    const RecurrenceRule& r = rule.r;
    // An empty list with a true result means that the period exists but has no instance, so the
    // caller goes on; false makes it stop. The anchor is set before the filters run, so the caller
    // can tell how far it has got even in an empty period.
    out.clear();
    const CivilDate& D = e.start_date;
    switch (r.freq) {
      case Frequency::daily: {
        if (n > 2'147'483'647) return false;
        auto d = add_days(D, n);
        if (!d) return false;
        anchor = *d;
        if (!r.by_month_day.empty()) {
          int64_t dim = days_in_month(d->year, d->month);
          bool ok = false;
          // Negative days count from the month's end: -1 in a month of 30 days is -1 + 30 + 1 =
          // 30.
          for (int32_t v : r.by_month_day) ok = ok || (v > 0 ? v : v + dim + 1) == static_cast<int64_t>(d->day);
          if (!ok) return true;
        }
        if (!r.by_day.empty() && !rule.has_weekday(weekday_of(*d))) return true;
        if (!r.by_month.empty() && !rule.has_month(d->month)) return true;
        out.push_back(*d);
        return true;
      }
      case Frequency::weekly: {
        // Seven times this bound is 2,147,483,646, so the day offset still fits in 32 bits.
        if (n > 306'783'378) return false;
        uint32_t w = weekday_of(D);
        // Days from the start of the week to the event's first date: 6 for a Sunday when weeks
        // begin on Monday. Adding 7 keeps the remainder from being negative.
        int64_t back = (static_cast<int64_t>(w) - static_cast<int64_t>(r.wkst) + 7) % 7;
        auto start = add_days(D, 7 * n - back);
        if (!start) return false;
        anchor = *start;
        int64_t base = days_from_civil(*start);
        uint32_t base_weekday = weekday_of(*start);
        for (int64_t k = 0; k < 7; ++k) {
          uint32_t wd = (base_weekday + static_cast<uint32_t>(k)) % 7;
          // Without BYDAY the week gives the weekday of the first date. Week 0 may also yield days
          // before that date, which expand_rule drops.
          bool day_ok = r.by_day.empty() ? wd == w : rule.has_weekday(wd);
          if (!day_ok) continue;
          auto d = civil_from_days(base + k);
          if (!d) continue;
          if (!r.by_month.empty() && !rule.has_month(d->month)) continue;
          out.push_back(*d);
        }
        return true;
      }
      case Frequency::monthly: {
        if (n > int64_t{kMaxYear - kMinYear + 1} * 12) return false;
        // Months are counted from year 0 with January as 0. November 2024 plus 3 is 24,298 + 3 =
        // 24,301, which splits into year 2025 and remainder 1, February.
        int64_t months = static_cast<int64_t>(D.year) * 12 + (D.month - 1) + n;
        int64_t year = floor_div(months, 12);
        uint32_t month = static_cast<uint32_t>(months - year * 12 + 1);
        if (!year_in_range(year)) return false;
        anchor = CivilDate{static_cast<int32_t>(year), month, 1};
        if (!r.by_month.empty() && !rule.has_month(month)) return true;
        out = month_day_candidates(static_cast<int32_t>(year), month, r, true, D.day);
        return true;
      }
      case Frequency::yearly: {
        if (n > int64_t{kMaxYear - kMinYear + 1}) return false;
        int64_t year = static_cast<int64_t>(D.year) + n;
        if (!year_in_range(year)) return false;
        int32_t y = static_cast<int32_t>(year);
        anchor = CivilDate{y, 1, 1};
        // The filters are tried in this order: named months first, then month days across all
        // twelve months, then weekdays across the whole year, and last the month and day of the
        // first date.
        if (!r.by_month.empty()) {
          for (uint32_t m : r.by_month) {
            auto c = month_day_candidates(y, m, r, true, D.day);
            out.insert(out.end(), c.begin(), c.end());
          }
        } else if (!r.by_month_day.empty()) {
          for (uint32_t m = 1; m <= 12; ++m) {
            auto c = month_day_candidates(y, m, r, false, D.day);
            out.insert(out.end(), c.begin(), c.end());
          }
        } else if (!r.by_day.empty()) {
          int64_t jan1 = days_from_civil(CivilDate{y, 1, 1});
          int64_t days = is_leap_year(y) ? 366 : 365;
          uint32_t jan1_weekday = weekday_of(CivilDate{y, 1, 1});
          std::vector<CivilDate> dates;
          for (const auto& bd : r.by_day) {
            dates.clear();
            // Starts at the year's first such weekday. If January 1 has weekday 4 and weekday 1 is
            // wanted, (1 + 7 - 4) % 7 = 4, so the first is January 5. Adding 7 before subtracting
            // keeps the unsigned value from wrapping.
            for (int64_t k = (static_cast<uint32_t>(bd.weekday) + 7 - jan1_weekday) % 7; k < days; k += 7) {
              if (auto d = civil_from_days(jan1 + k)) dates.push_back(*d);
            }
            auto chosen = pick_ordinal(dates, bd.ordinal);
            out.insert(out.end(), chosen.begin(), chosen.end());
          }
        } else if (is_valid_date(y, D.month, D.day)) {
          // A yearly rule starting on 29 February gives nothing in a common year; the day is not
          // moved.
          out.push_back(CivilDate{y, D.month, D.day});
        }
        return true;
      }
    }
    return false;
  }

  // Period i's candidates, sorted, distinct and narrowed by BYSETPOS.
  bool candidates_of(const Rule& rule, int64_t i, CivilDate& anchor, std::vector<CivilDate>& out) {
    int64_t n = 0;
    if (__builtin_mul_overflow(i, static_cast<int64_t>(rule.r.interval), &n)) return false;
    if (!period(rule, n, anchor, out)) return false;
    // Positions count in date order and over distinct dates, so this must happen before BYSETPOS
    // is applied.
    sort_unique(out);
    if (!rule.r.by_set_pos.empty()) {
      picked.clear();
      int64_t count = static_cast<int64_t>(out.size());
      for (int32_t v : rule.r.by_set_pos) {
        // With five candidates, 1 gives index 0, -1 gives 4 and -6 gives -1, which is skipped. A
        // zero gives 5, also out of range.
        int64_t pos = v >= 1 ? int64_t{v} - 1 : count + v;
        if (pos >= 0 && pos < count) picked.push_back(out[static_cast<std::size_t>(pos)]);
      }
      sort_unique(picked);
      // Swapping exchanges the two buffers without copying, and both keep their memory for the
      // next period.
      out.swap(picked);
    }
    return true;
  }

  // The first period whose days may reach min_day; nothing when none can (the window lies
  // beyond the supported years).
  std::optional<int64_t> first_period_reaching(const Rule& rule, int64_t min_day) const {
    const RecurrenceRule& r = rule.r;
    const CivilDate& D = e.start_date;
    const int64_t start_day = days_from_civil(D);
    const int64_t interval = r.interval;
    // A window reaching back to the first date leaves nothing to skip.
    if (min_day <= start_day) return 0;
    switch (r.freq) {
      case Frequency::daily:
        // With the first date on day 100, min_day 107 and an interval of 3, ceil(7 / 3) = 3 gives
        // day 109; period 2 would be day 106, too early.
        return ceil_div(min_day - start_day, interval);
      case Frequency::weekly: {
        int64_t back = (static_cast<int64_t>(weekday_of(D)) - static_cast<int64_t>(r.wkst) + 7) % 7;
        // A week reaches six days past its first day, so a week that begins before min_day may
        // still count. The 6 is taken off for that reason.
        return ceil_div(min_day - 6 - (start_day - back), 7 * interval);
      }
      case Frequency::monthly:
      case Frequency::yearly: {
        auto m = civil_from_days(min_day);
        if (!m) return std::nullopt;
        if (r.freq == Frequency::yearly) return ceil_div(int64_t{m->year} - D.year, interval);
        // Whole months are compared, so the month that contains min_day is not skipped even if it
        // begins earlier.
        int64_t months = (int64_t{m->year} * 12 + m->month) - (int64_t{D.year} * 12 + D.month);
        return ceil_div(months, interval);
      }
    }
    return std::nullopt;
  }

  // The calendar shape a monthly or yearly period's instances depend on alone: which month
  // (monthly), whether the year is a leap year and the weekday the month or year begins on.
  // Nothing for the other frequencies.
  std::optional<uint32_t> period_shape(const Rule& rule, int64_t i) const {
    const RecurrenceRule& r = rule.r;
    const CivilDate& D = e.start_date;
    if (r.freq == Frequency::monthly) {
      int64_t months = int64_t{D.year} * 12 + (D.month - 1) + i * r.interval;
      int64_t year = floor_div(months, 12);
      if (!year_in_range(year)) return std::nullopt;
      uint32_t month = static_cast<uint32_t>(months - year * 12 + 1);
      CivilDate first{static_cast<int32_t>(year), month, 1};
      // Fourteen slots per month: seven weekdays for common years and seven for leap years. March
      // of a leap year beginning on weekday 5 is 2 * 14 + 7 + 5 = 40, and the highest value is
      // 167, which fits the tables of 12 * 14.
      return (month - 1) * 14 + (is_leap_year(year) ? 7 : 0) + weekday_of(first);
    }
    if (r.freq == Frequency::yearly) {
      int64_t year = int64_t{D.year} + i * r.interval;
      if (!year_in_range(year)) return std::nullopt;
      // Uses slots 0 to 13 only; one rule has one frequency, so these do not mix with monthly
      // shapes.
      return (is_leap_year(year) ? 7 : 0) + weekday_of(CivilDate{static_cast<int32_t>(year), 1, 1});
    }
    return std::nullopt;
  }

  // A daily rule of interval 1 with month or month-day filters, month by month: a whole month
  // gives what every month of its shape gives.
  std::optional<uint64_t> count_daily_by_month(const Rule& rule, int64_t a, int64_t b) {
    const RecurrenceRule& r = rule.r;
    if (!r.by_set_pos.empty() && std::find(r.by_set_pos.begin(), r.by_set_pos.end(), 1) == r.by_set_pos.end() &&
        std::find(r.by_set_pos.begin(), r.by_set_pos.end(), -1) == r.by_set_pos.end()) {
      return 0;  // a period's one candidate is only ever at position 1 (or -1)
    }
    // Must apply the same filters as the daily case of period(), or COUNT would run out on a
    // different day after a skip than in a plain walk.
    auto passes = [&](const CivilDate& d) {
      if (!r.by_month_day.empty()) {
        int64_t dim = days_in_month(d.year, d.month);
        bool ok = false;
        for (int32_t v : r.by_month_day) ok = ok || (v > 0 ? v : v + dim + 1) == static_cast<int64_t>(d.day);
        if (!ok) return false;
      }
      if (!r.by_day.empty() && !rule.has_weekday(weekday_of(d))) return false;
      return r.by_month.empty() || rule.has_month(d.month);
    };
    const int64_t start_day = days_from_civil(e.start_date);
    // With an interval of 1, period numbers are day offsets from the first date, so a and b turn
    // directly into days.
    const int64_t first = start_day + a;
    const int64_t last = start_day + b;
    std::array<std::optional<uint64_t>, 12 * 14> by_shape{};
    uint64_t sum = 0;
    for (int64_t day = first; day <= last;) {
      if (!work.spend(1)) return std::nullopt;
      auto d = civil_from_days(day);
      if (!d) return std::nullopt;
      const int64_t month_start = day - (d->day - 1);
      const int64_t month_end = month_start + days_in_month(d->year, d->month) - 1;
      // Only a month lying wholly inside the range may use the table. A month cut off by either
      // end is counted day by day below.
      if (day == month_start && month_end <= last) {
        const uint32_t shape = (d->month - 1) * 14 + (is_leap_year(d->year) ? 7 : 0) + weekday_of(*d);
        if (!by_shape[shape]) {
          uint64_t n = 0;
          for (uint32_t k = 1; k <= days_in_month(d->year, d->month); ++k) n += passes(CivilDate{d->year, d->month, k});
          // A new shape costs a flat 31 steps whatever the month's length; a shape already in the
          // table costs only the step at the top of the loop.
          if (!work.spend(31)) return std::nullopt;
          by_shape[shape] = n;
        }
        sum += *by_shape[shape];
        day = month_end + 1;
        continue;
      }
      const int64_t until = std::min(month_end, last);
      if (!work.spend(static_cast<uint64_t>(until - day + 1))) return std::nullopt;
      for (; day <= until; ++day) sum += passes(*civil_from_days(day));
    }
    return sum;
  }

  // How many instances periods a..b give (every one of them lies after DTSTART), from at most
  // one cycle of periods; nothing when the work ran out or a period cannot be formed.
  std::optional<uint64_t> count_instances(const Rule& rule, int64_t a, int64_t b) {
    if (b < a) return 0;
    const RecurrenceRule& r = rule.r;
    // Such a rule repeats only after 146,097 daily periods, so counting by month takes far fewer
    // steps than walking one cycle.
    if (r.freq == Frequency::daily && r.interval == 1 && (!r.by_month.empty() || !r.by_month_day.empty())) {
      return count_daily_by_month(rule, a, b);
    }
    const int64_t cycle = rule.cycle();
    const int64_t length = b - a + 1;
    // For a cycle of 1,600 and a length of 3,500, 1,600 periods are visited and rest is 300. The
    // total is then 2 * sum plus the sum over the first 300 periods.
    const int64_t visit = std::min(length, cycle);
    const int64_t rest = length % cycle;
    std::vector<CivilDate> candidates;
    CivilDate anchor;
    std::array<std::optional<uint64_t>, 12 * 14> by_shape{};
    uint64_t sum = 0;
    uint64_t partial = 0;
    for (int64_t k = 0; k < visit; ++k) {
      if (!work.spend(1)) return std::nullopt;
      // Periods of the same shape give equally many instances, so the candidates are built once
      // per shape. Daily and weekly rules have no shape and are counted one period at a time.
      auto shape = period_shape(rule, a + k);
      if (shape && by_shape[*shape]) {
        sum += *by_shape[*shape];
      } else {
        if (!candidates_of(rule, a + k, anchor, candidates)) return std::nullopt;
        if (!work.spend(candidates.size())) return std::nullopt;
        sum += candidates.size();
        if (shape) by_shape[*shape] = candidates.size();
      }
      // Notes the running sum where the leftover part of a cycle ends. When the length is an exact
      // multiple of the cycle, rest is 0 and partial stays 0.
      if (k + 1 == rest) partial = sum;
    }
    if (length <= cycle) return sum;
    return static_cast<uint64_t>(length / cycle) * sum + partial;
  }

  // Walks the rule's periods in order and emits the dates after the first one. Period 0 is handled
  // on its own, then the walk may jump to the first period near the window. It ends on COUNT,
  // UNTIL, the window's end, the occurrence cap, the work limit or a period that cannot be formed.
  void expand_rule(const RecurrenceRule& raw) {
    const Rule rule(raw);
    const RecurrenceRule& r = rule.r;
    // The event's first date has already been offered and counts as the first of COUNT's
    // instances, even if it lies outside the window.
    uint64_t generated = 1;
    std::optional<CivilDate> stop_date;
    {
      int64_t secs = floor_div(to_ms, 1000);
      // Two days past the window's end leave room for any zone offset. If that date cannot be
      // formed, the loop relies on its other ends.
      stop_date = civil_from_days(floor_div(secs, 86'400) + 2);
    }
    // A candidate on a day before min_day ends before the window whatever its zone (two days
    // cover any offset and clock change): it is counted, never converted.
    const int64_t span_ms = e.all_day ? e.all_day_days * kDayMs : e.duration_ms;
    const int64_t start_day_ms = static_cast<int64_t>(e.start_time) * 1000;
    // 128 bits are needed because from_ms may lie near the lowest 64-bit value, where these
    // subtractions would overflow.
    const __int128 threshold = __int128{from_ms} - span_ms - 2 * kDayMs - start_day_ms;
    const __int128 limit = __int128{1} << 50;
    // Rounds up to a whole day on both sides of zero: 2.5 days become 3 and -2.5 become -2. The
    // clamp to 2^50 keeps later day arithmetic within 64 bits.
    const int64_t min_day = static_cast<int64_t>(
        std::clamp<__int128>(threshold >= 0 ? (threshold + kDayMs - 1) / kDayMs : -((-threshold) / kDayMs), -limit,
                             limit));
    const int64_t start_day = days_from_civil(e.start_date);
    const bool skip_ahead = work.limits().skip_ahead;
    std::vector<CivilDate> candidates;
    CivilDate anchor;
    for (int64_t i = 0;; ++i) {
      if (!skip_ahead && i >= kMaxSteppedPeriods) return;
      // The jump waits until period 0 is done, because that one can hold days before the first
      // date. count_instances cannot tell these apart and would count them.
      if (i == 1 && skip_ahead) {
        auto first = first_period_reaching(rule, min_day);
        if (!first) return;
        if (*first > 1) {
          if (r.count) {
            auto skipped = count_instances(rule, 1, *first - 1);
            if (!skipped) return;
            // COUNT is used up before the window begins, so nothing can fall inside it.
            if (generated + *skipped >= *r.count) return;
            generated += *skipped;
          }
          i = *first;
        }
      }
      // Even an empty period is paid for, so a rule that matches no day, such as 30 February,
      // still ends.
      if (!work.spend(1)) return;
      if (!candidates_of(rule, i, anchor, candidates)) return;
      if (!work.spend(candidates.size())) return;
      // The anchor is the earliest day of its period, so once it is past the stop date, the later
      // periods are too.
      if (stop_date && anchor > *stop_date) return;
      for (const CivilDate& c : candidates) {
        int64_t day = days_from_civil(c);
        // The first date was offered before the rule was expanded, and days before it are not
        // instances.
        if (day <= start_day) continue;
        if (r.count && generated >= *r.count) return;
        if (day < min_day) {
          ++generated;
          continue;
        }
        if (!work.spend(kConversionSteps)) return;
        auto start = start_of(e, c);
        // Counted before the conversion is checked: a date whose local time cannot be converted
        // still uses up one of COUNT.
        ++generated;
        if (!start) continue;
        auto end = end_of(e, c, *start);
        if (!end) continue;
        // Candidates come in date order, so the first start past the limit ends the whole
        // expansion. A start equal to UNTIL still counts, but one equal to to_ms does not.
        if ((r.until_ms && *start > *r.until_ms) || *start >= to_ms) return;
        emit(*start, *end);
        if (occurrences.size() >= kMaxOccurrences) return;
      }
    }
  }
};

// Writes the slot as a UTC time to the second, with negative values rounded down: -1 ms becomes
// second -1, day -1 and second of day 86,399, so 1969-12-31T23:59:59Z. A day outside the supported
// dates falls back to the plain number.
std::string slot_id(int64_t id_ms) {
  int64_t secs = id_ms >= 0 ? id_ms / 1000 : -((-id_ms + 999) / 1000);
  int64_t day = secs >= 0 ? secs / 86'400 : -((-secs + 86'399) / 86'400);
  int64_t sod = secs - day * 86'400;
  auto date = civil_from_days(day);
  if (!date) return std::to_string(id_ms);
  // Years beyond four digits carry their sign, as RFC 3339 writers extend the form.
  std::string year = (date->year >= 0 && date->year <= 9999) ? fmt::format("{:04}", date->year)
                                                             : fmt::format("{:+05}", date->year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date->month, date->day, sod / 3600, (sod / 60) % 60,
                     sod % 60);
}

}  // namespace

// The id is built from id_ms and not from the start, so a moved occurrence keeps the id of the
// slot it replaces.
CalendarEvent make_calendar_event(const PreparedEvent& prepared, int64_t id_ms, int64_t start_ms, int64_t end_ms) {
  CalendarEvent ev;
  ev.id = prepared.uid + "_" + slot_id(id_ms);
  ev.title = prepared.title;
  ev.start_ms = start_ms;
  ev.end_ms = end_ms;
  ev.all_day = prepared.all_day;
  ev.join_url = prepared.join_url;
  ev.attendees = prepared.attendees;
  ev.declined = prepared.declined;
  return ev;
}

bool ExpansionWork::check_deadline() {
  // Without a deadline the clock is not read. The steady clock is used because changes to the
  // system time do not affect it.
  if (limits_.deadline && std::chrono::steady_clock::now() >= *limits_.deadline) timed_out_ = true;
  return timed_out_;
}

// Charges the steps and says whether work may go on; callers must stop on false. Reaching a limit
// exactly is still allowed. The event limit and the feed limit set separate flags, so one costly
// event can be told from a feed that has used up its share.
bool ExpansionWork::spend(uint64_t steps) {
  if (event_over_ || stopped()) return false;
  event_steps_ += steps;
  feed_steps_ += steps;
  since_clock_ += steps;
  if (event_steps_ > limits_.steps_per_event) {
    event_over_ = true;
    return false;
  }
  if (feed_steps_ > limits_.steps_per_feed) {
    feed_over_ = true;
    return false;
  }
  // The clock is read only after 4,096 charged steps, since reading it on each call would cost
  // more than many of the steps.
  if (since_clock_ >= kStepsBetweenClockReads) {
    since_clock_ = 0;
    if (check_deadline()) return false;
  }
  return true;
}

std::vector<Occurrence> expand_occurrences(const PreparedEvent& prepared, const std::unordered_set<int64_t>* overridden,
                                           int64_t from_ms, int64_t to_ms, ExpansionWork* work) {
  // Without a counter from the caller, the default limits apply to this event alone.
  ExpansionWork own;
  ExpansionWork& w = work ? *work : own;
  w.begin_event();
  Expansion x{prepared, overridden, from_ms, to_ms, w, {}, {}, {}};
  // The first date is offered without being charged and whether or not it matches the rule, so it
  // survives even when the work is already used up.
  x.offer_date(prepared.start_date);
  if (prepared.rule) x.expand_rule(*prepared.rule);
  const TimeWindow window{from_ms, to_ms};
  for (const IcsTime& rd : prepared.rdates) {
    // Extra dates far from the window are left unconverted: they could not be accepted.
    if (!reading_may_touch(rd.is_date ? LocalDateTime{rd.local.date, prepared.start_time} : rd.local,
                           prepared.duration_ms, window)) {
      continue;
    }
    if (!w.spend(kConversionSteps)) break;
    if (rd.is_date) {
      // An extra date without a time takes the event's own time and zone; one with a time is
      // converted in the zone it was written with.
      x.offer_date(rd.local.date);
      continue;
    }
    auto start = to_utc_ms(rd.local, rd.zone);
    if (!start) continue;
    int64_t end = 0;
    if (__builtin_add_overflow(*start, prepared.duration_ms, &end)) continue;
    x.emit(*start, end);
  }
  // Extra dates were added after the rule's dates, so the list is not yet in time order. Sorting
  // before the cut below means that the earliest occurrences are the ones kept.
  std::stable_sort(x.occurrences.begin(), x.occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  if (x.occurrences.size() > kMaxOccurrences) x.occurrences.resize(kMaxOccurrences);
  // A member of a local object is not moved on return by itself, so without std::move the list
  // would be copied.
  return std::move(x.occurrences);
}

std::vector<CalendarEvent> generate_occurrences(const PreparedEvent& prepared,
                                                const std::unordered_set<int64_t>* overridden, int64_t from_ms,
                                                int64_t to_ms, ExpansionWork* work) {
  std::vector<CalendarEvent> out;
  for (const auto& o : expand_occurrences(prepared, overridden, from_ms, to_ms, work)) {
    // An ordinary occurrence is its own slot, so its start also serves as its id.
    out.push_back(make_calendar_event(prepared, o.start, o.start, o.end));
  }
  return out;
}

// Exclusions and the overridden set are not consulted here: an override stands for itself and only
// has to touch the window.
std::optional<Occurrence> override_occurrence(const PreparedEvent& prepared, int64_t from_ms, int64_t to_ms) {
  auto start = start_of(prepared, prepared.start_date);
  if (!start) return std::nullopt;
  auto end = end_of(prepared, prepared.start_date, *start);
  if (!end) return std::nullopt;
  if (!in_window(*start, *end, from_ms, to_ms)) return std::nullopt;
  return Occurrence{*start, *end};
}

std::optional<CalendarEvent> build_override_event(const PreparedEvent& prepared, int64_t recurrence_id_ms,
                                                  int64_t from_ms, int64_t to_ms) {
  auto o = override_occurrence(prepared, from_ms, to_ms);
  if (!o) return std::nullopt;
  // The times come from the override, while the id comes from the slot named by its recurrence id.
  return make_calendar_event(prepared, recurrence_id_ms, o->start, o->end);
}

}  // namespace orvak::notetaker::calendar
