#include "notetaker/calendar/occurrences.h"

#include <algorithm>
#include <fmt/format.h>

namespace orvak::notetaker::calendar {

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr uint32_t kMaxPeriods = 200'000;
constexpr std::size_t kMaxOccurrences = 500;

struct Occurrence {
  int64_t start;
  int64_t end;
};

std::optional<int64_t> start_of(const PreparedEvent& e, const CivilDate& d) {
  return to_utc_ms(LocalDateTime{d, e.start_time}, e.start_zone);
}

std::optional<int64_t> end_of(const PreparedEvent& e, const CivilDate& d, int64_t start) {
  int64_t end = 0;
  if (e.all_day) {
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
  int64_t longest = std::max(end, start == INT64_MAX ? start : start + 1);
  return start < to_ms && longest > from_ms;
}

bool has_weekday(const std::vector<ByDay>& by_day, uint32_t w) {
  for (const auto& bd : by_day) {
    if (static_cast<uint32_t>(bd.weekday) == w) return true;
  }
  return false;
}

bool has_month(const std::vector<uint32_t>& months, uint32_t m) {
  return std::find(months.begin(), months.end(), m) != months.end();
}

struct Expansion {
  const PreparedEvent& e;
  const std::unordered_set<int64_t>* overridden;
  int64_t from_ms;
  int64_t to_ms;
  std::vector<Occurrence> occurrences;
  std::unordered_set<int64_t> seen;

  void emit(int64_t start, int64_t end) {
    if (e.exdates.count(start)) return;
    if (overridden && overridden->count(start)) return;
    if (!in_window(start, end, from_ms, to_ms)) return;
    if (!seen.insert(start).second) return;
    occurrences.push_back({start, end});
  }

  void offer_date(const CivilDate& d) {
    auto start = start_of(e, d);
    if (!start) return;
    auto end = end_of(e, d, *start);
    if (!end) return;
    emit(*start, *end);
  }

  // The candidates of period n (i × interval), or false when the period cannot be formed.
  bool period(const RecurrenceRule& r, int64_t n, CivilDate& anchor, std::vector<CivilDate>& out) const {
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
          for (int32_t v : r.by_month_day) ok = ok || (v > 0 ? v : v + dim + 1) == static_cast<int64_t>(d->day);
          if (!ok) return true;
        }
        if (!r.by_day.empty() && !has_weekday(r.by_day, weekday_of(*d))) return true;
        if (!r.by_month.empty() && !has_month(r.by_month, d->month)) return true;
        out.push_back(*d);
        return true;
      }
      case Frequency::weekly: {
        if (n > 306'783'378) return false;
        uint32_t w = weekday_of(D);
        int64_t back = (static_cast<int64_t>(w) - static_cast<int64_t>(r.wkst) + 7) % 7;
        auto start = add_days(D, 7 * n - back);
        if (!start) return false;
        anchor = *start;
        int64_t base = days_from_civil(*start);
        uint32_t base_weekday = weekday_of(*start);
        for (int64_t k = 0; k < 7; ++k) {
          uint32_t wd = (base_weekday + static_cast<uint32_t>(k)) % 7;
          bool day_ok = r.by_day.empty() ? wd == w : has_weekday(r.by_day, wd);
          if (!day_ok) continue;
          auto d = civil_from_days(base + k);
          if (!d) continue;
          if (!r.by_month.empty() && !has_month(r.by_month, d->month)) continue;
          out.push_back(*d);
        }
        return true;
      }
      case Frequency::monthly: {
        int64_t months = static_cast<int64_t>(D.year) * 12 + (D.month - 1) + n;
        int64_t year = months >= 0 ? months / 12 : -((-months + 11) / 12);
        uint32_t month = static_cast<uint32_t>(months - year * 12 + 1);
        if (!year_in_range(year)) return false;
        anchor = CivilDate{static_cast<int32_t>(year), month, 1};
        if (!r.by_month.empty() && !has_month(r.by_month, month)) return true;
        out = month_day_candidates(static_cast<int32_t>(year), month, r, true, D.day);
        return true;
      }
      case Frequency::yearly: {
        int64_t year = static_cast<int64_t>(D.year) + n;
        if (!year_in_range(year)) return false;
        int32_t y = static_cast<int32_t>(year);
        anchor = CivilDate{y, 1, 1};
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
          for (const auto& bd : r.by_day) {
            std::vector<CivilDate> dates;
            for (int64_t k = (static_cast<uint32_t>(bd.weekday) + 7 - jan1_weekday) % 7; k < days; k += 7) {
              if (auto d = civil_from_days(jan1 + k)) dates.push_back(*d);
            }
            auto picked = pick_ordinal(dates, bd.ordinal);
            out.insert(out.end(), picked.begin(), picked.end());
          }
        } else if (is_valid_date(y, D.month, D.day)) {
          out.push_back(CivilDate{y, D.month, D.day});
        }
        return true;
      }
    }
    return false;
  }

  void expand_rule(const RecurrenceRule& r) {
    uint32_t generated = 1;
    std::optional<CivilDate> stop_date;
    {
      int64_t secs = to_ms >= 0 ? to_ms / 1000 : -((-to_ms + 999) / 1000);
      int64_t day = secs >= 0 ? secs / 86'400 : -((-secs + 86'399) / 86'400);
      stop_date = civil_from_days(day + 2);
    }
    // Without COUNT, candidates that end well before the window need no zone conversion:
    // they could not be emitted, and nothing is counted for them. Two days cover any offset.
    int64_t span_ms = e.all_day ? e.all_day_days * kDayMs : e.duration_ms;
    int64_t start_day_ms = static_cast<int64_t>(e.start_time) * 1000;
    bool may_skip = !r.count;
    int64_t start_day = days_from_civil(e.start_date);
    std::vector<CivilDate> candidates;
    std::vector<CivilDate> picked;
    CivilDate anchor;
    for (uint32_t i = 0; i < kMaxPeriods; ++i) {
      int64_t n = static_cast<int64_t>(i) * r.interval;
      if (!period(r, n, anchor, candidates)) return;
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      if (!r.by_set_pos.empty()) {
        picked.clear();
        int64_t count = static_cast<int64_t>(candidates.size());
        for (int32_t v : r.by_set_pos) {
          int64_t pos = v >= 1 ? int64_t{v} - 1 : count + v;
          if (pos >= 0 && pos < count) picked.push_back(candidates[static_cast<std::size_t>(pos)]);
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        candidates.swap(picked);
      }
      if (stop_date && anchor > *stop_date) return;
      for (const CivilDate& c : candidates) {
        int64_t day = days_from_civil(c);
        if (day <= start_day) continue;
        if (r.count && generated >= *r.count) return;
        if (may_skip) {
          // The latest UTC end this date could have is below the window's start.
          int64_t local_ms = day * kDayMs + start_day_ms;
          int64_t latest_end = 0;
          if (!__builtin_add_overflow(local_ms, span_ms + 2 * kDayMs, &latest_end) && latest_end < from_ms) continue;
        }
        auto start = start_of(e, c);
        ++generated;
        if (!start) continue;
        auto end = end_of(e, c, *start);
        if (!end) continue;
        if ((r.until_ms && *start > *r.until_ms) || *start >= to_ms) return;
        emit(*start, *end);
        if (occurrences.size() >= kMaxOccurrences) return;
      }
    }
  }
};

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

std::vector<CalendarEvent> generate_occurrences(const PreparedEvent& prepared,
                                                const std::unordered_set<int64_t>* overridden, int64_t from_ms,
                                                int64_t to_ms) {
  Expansion x{prepared, overridden, from_ms, to_ms, {}, {}};
  x.offer_date(prepared.start_date);
  if (prepared.rule) x.expand_rule(*prepared.rule);
  for (const IcsTime& rd : prepared.rdates) {
    if (rd.is_date) {
      x.offer_date(rd.local.date);
      continue;
    }
    auto start = to_utc_ms(rd.local, rd.zone);
    if (!start) continue;
    int64_t end = 0;
    if (__builtin_add_overflow(*start, prepared.duration_ms, &end)) continue;
    x.emit(*start, end);
  }
  std::stable_sort(x.occurrences.begin(), x.occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  if (x.occurrences.size() > kMaxOccurrences) x.occurrences.resize(kMaxOccurrences);
  std::vector<CalendarEvent> out;
  out.reserve(x.occurrences.size());
  for (const auto& o : x.occurrences) out.push_back(make_calendar_event(prepared, o.start, o.start, o.end));
  return out;
}

std::optional<CalendarEvent> build_override_event(const PreparedEvent& prepared, int64_t recurrence_id_ms,
                                                  int64_t from_ms, int64_t to_ms) {
  auto start = start_of(prepared, prepared.start_date);
  if (!start) return std::nullopt;
  auto end = end_of(prepared, prepared.start_date, *start);
  if (!end) return std::nullopt;
  if (!in_window(*start, *end, from_ms, to_ms)) return std::nullopt;
  return make_calendar_event(prepared, recurrence_id_ms, *start, *end);
}

}  // namespace orvak::notetaker::calendar
