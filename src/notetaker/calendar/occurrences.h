#pragma once
// The occurrences of one prepared event inside a time window: its DTSTART, its rule's
// instances and its RDATEs, less its EXDATEs and the starts that overrides took over. At most
// 500 occurrences per event. A rule is not stepped through from its DTSTART: the periods before
// the window are skipped, their instances counted for COUNT without converting any of them,
// so that the work follows the window and not the age of the series.

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/event_preparation.h"

namespace orvak::notetaker::calendar {

// What expanding may cost. A step is one rule period or one candidate date looked at; a zone
// conversion costs several.
struct ExpansionLimits {
  uint64_t steps_per_event = 1'000'000;
  uint64_t steps_per_feed = 20'000'000;
  // Checked every few thousand steps; none: no clock is read.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Off: every period from DTSTART is visited (at most 200,000), as a check of the skipping.
  bool skip_ahead = true;
};

// The work of one feed, shared by its events.
class ExpansionWork {
public:
  explicit ExpansionWork(ExpansionLimits limits = {}) : limits_(limits) {}

  const ExpansionLimits& limits() const { return limits_; }
  // Starts the count of one event.
  void begin_event() {
    event_steps_ = 0;
    event_over_ = false;
  }
  // False once a bound is reached; the caller stops and keeps what it has.
  bool spend(uint64_t steps);
  bool event_over() const { return event_over_; }
  bool feed_over() const { return feed_over_; }
  bool timed_out() const { return timed_out_; }
  // The feed as a whole cannot go on (its step budget or its time is used up).
  bool stopped() const { return feed_over_ || timed_out_; }
  // Whether the clock has passed the deadline; reads it.
  bool check_deadline();

private:
  ExpansionLimits limits_;
  uint64_t event_steps_ = 0;
  uint64_t feed_steps_ = 0;
  uint64_t since_clock_ = 0;
  bool event_over_ = false;
  bool feed_over_ = false;
  bool timed_out_ = false;
};

struct Occurrence {
  int64_t start;
  int64_t end;
};

// The occurrences alone, ordered by start then end, at most 500. With `work`, stops early when
// a bound is reached (the work says which); the occurrences found until then are returned.
std::vector<Occurrence> expand_occurrences(const PreparedEvent& prepared, const std::unordered_set<int64_t>* overridden,
                                           int64_t from_ms, int64_t to_ms, ExpansionWork* work = nullptr);

std::vector<CalendarEvent> generate_occurrences(const PreparedEvent& prepared,
                                                const std::unordered_set<int64_t>* overridden, int64_t from_ms,
                                                int64_t to_ms, ExpansionWork* work = nullptr);

// A changed single occurrence: its own times, the id of the slot it replaces.
std::optional<CalendarEvent> build_override_event(const PreparedEvent& prepared, int64_t recurrence_id_ms,
                                                  int64_t from_ms, int64_t to_ms);
// Its times only, when it touches the window.
std::optional<Occurrence> override_occurrence(const PreparedEvent& prepared, int64_t from_ms, int64_t to_ms);

CalendarEvent make_calendar_event(const PreparedEvent& prepared, int64_t id_ms, int64_t start_ms, int64_t end_ms);

}  // namespace orvak::notetaker::calendar
