/*
 * Reads a whole iCalendar feed into the calendar events that fall in a time window.
 * walk_components drives both readers and hands over each VEVENT as it closes: read_calendar keeps
 * them all, whereas parse_ics_feed walks the text twice and keeps only occurrences. The first walk
 * gathers zone aliases, the calendar's name and the overrides, since any of these may stand after
 * the event that needs them; the second expands the events. The two walks are tied together by the
 * running number of each VEVENT, so both must count alike. One ExpansionWork carries the work and
 * time limits through both.
 */
#include "notetaker/calendar/ics_parser.h"

#include <fmt/format.h>

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "log/log.h"
#include "notetaker/calendar/ascii.h"
#include "notetaker/calendar/event_preparation.h"
#include "notetaker/calendar/log_target.h"
#include "notetaker/calendar/occurrences.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::calendar {

namespace {

using utils::trim_unicode_whitespace;

// Looks at decoded characters, not bytes, because a Unicode space can take several bytes in UTF-8.
bool has_white_space(std::string_view s) {
  for (const auto& c : utils::unicode_text::decode_utf8(s)) {
    if (utils::is_unicode_space(c.cp)) return true;
  }
  return false;
}

// What walking a feed's components hands out and collects.
struct WalkSink {
  // Each complete VEVENT with its own properties; false stops the walk.
  std::function<bool(std::vector<IcsProperty>&&)> on_event;
  // Collected when set.
  TzidAliases* aliases = nullptr;
  // Stays untouched when the feed gives no name, so the caller can tell a missing name from an
  // empty one.
  std::optional<std::string>* calendar_name = nullptr;
  // Also set by a VEVENT outside a VCALENDAR, so bare events still pass for a calendar.
  bool saw_calendar = false;
};

// One pass over the content lines with the component stack. An END looks for its component
// in a count of the names on the stack before it unwinds, so that a feed of unmatched BEGIN
// and END lines is read in linear time.
void walk_components(std::string_view text, WalkSink& sink) {
  // `on_stack` holds how often each name occurs in `stack`, and every push and pop has to update
  // both. A VEVENT still open when the text ends is never handed over.
  std::vector<std::string> stack;
  std::unordered_map<std::string, std::size_t> on_stack;
  std::optional<std::vector<IcsProperty>> current;
  std::optional<std::string> current_tzid;
  for_each_content_line(text, [&](IcsProperty&& p) {
    if (p.name == "BEGIN") {
      std::string name = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(p.value));
      if (name == "VEVENT") {
        // Starts afresh, so an event that was never closed loses its properties to the next
        // BEGIN:VEVENT.
        current.emplace();
        sink.saw_calendar = true;
      } else if (name == "VTIMEZONE") {
        // Forgets the previous zone's name, so that a location cannot be tied to the wrong TZID.
        current_tzid.reset();
      } else if (name == "VCALENDAR") {
        sink.saw_calendar = true;
      }
      ++on_stack[name];
      stack.push_back(std::move(name));
      return true;
    }
    if (p.name == "END") {
      std::string name = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(p.value));
      auto held = on_stack.find(name);
      // An END with no open counterpart changes nothing. A matched one also closes whatever was
      // left open inside it: after BEGIN:VEVENT and BEGIN:VALARM, an END:VEVENT takes both off the
      // stack.
      if (held != on_stack.end() && held->second > 0) {
        while (!stack.empty()) {
          std::string top = std::move(stack.back());
          stack.pop_back();
          --on_stack[top];
          if (top == name) break;
        }
      }
      if (name == "VEVENT" && current) {
        std::vector<IcsProperty> done = std::move(*current);
        current.reset();
        return sink.on_event(std::move(done));
      }
      return true;
    }
    if (stack.empty()) return true;
    const std::string& top = stack.back();
    // Only lines directly inside the event are taken. Those of a nested component such as VALARM
    // have another name on top and are dropped, so an alarm's own lines do not pass for the
    // event's.
    if (top == "VEVENT") {
      if (current) current->push_back(std::move(p));
    } else if (top == "VTIMEZONE") {
      if (!sink.aliases) return true;
      // The alias is written when the location line arrives, so TZID has to come before
      // X-LIC-LOCATION within the zone.
      if (p.name == "TZID") {
        current_tzid = std::string(trim_unicode_whitespace(p.value));
      } else if (p.name == "X-LIC-LOCATION" && current_tzid) {
        (*sink.aliases)[*current_tzid] = std::string(trim_unicode_whitespace(p.value));
      }
    } else if (top == "VCALENDAR" && stack.size() == 1 && p.name == "X-WR-CALNAME") {
      if (sink.calendar_name) *sink.calendar_name = unescape_text(p.value);
    }
    return true;
  });
}

// The classification facts of one VEVENT.
struct Facts {
  std::string uid;
  bool cancelled = false;
  // Points into the property vector given to facts_of, so it must not outlive that vector.
  const IcsProperty* recurrence_id = nullptr;
};

// The first UID, STATUS and RECURRENCE-ID count, and later repeats are ignored.
Facts facts_of(const std::vector<IcsProperty>& props, std::size_t index) {
  Facts f;
  const IcsProperty* uid_prop = nullptr;
  const IcsProperty* status = nullptr;
  for (const auto& p : props) {
    if (!uid_prop && p.name == "UID") uid_prop = &p;
    else if (!status && p.name == "STATUS") status = &p;
    else if (!f.recurrence_id && p.name == "RECURRENCE-ID") f.recurrence_id = &p;
  }
  f.uid = uid_prop ? std::string(trim_unicode_whitespace(uid_prop->value)) : std::string();
  // The number keeps events without a UID apart, so that an override without one does not replace
  // another event's occurrence.
  if (f.uid.empty()) f.uid = "no-uid-" + std::to_string(index);
  f.cancelled = status && ::orvak::notetaker::calendar::ascii::iequals(trim_unicode_whitespace(status->value), "CANCELLED");
  return f;
}

std::string count_text(std::size_t n) { return fmt::format("{}", n); }

}  // namespace

// Keeps the properties of every VEVENT, overrides and cancelled ones included, without expanding
// or judging them.
IcsCalendar read_calendar(std::string_view text) {
  IcsCalendar cal;
  WalkSink sink;
  sink.aliases = &cal.tzid_aliases;
  sink.calendar_name = &cal.calendar_name;
  sink.on_event = [&cal](std::vector<IcsProperty>&& props) {
    cal.events.push_back(std::move(props));
    return true;
  };
  walk_components(text, sink);
  return cal;
}

std::optional<std::string> calendar_owner(const std::optional<std::string>& calendar_name) {
  if (!calendar_name) return std::nullopt;
  std::string_view name = trim_unicode_whitespace(*calendar_name);
  if (name.empty() || has_white_space(name)) return std::nullopt;
  std::size_t at = name.find('@');
  if (at == std::string_view::npos || at == 0 || name.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view domain = name.substr(at + 1);
  // The test for a dot comes first because it also catches an empty domain, on which front() and
  // back() must not be called.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
    return std::nullopt;
  }
  return utils::ascii_lower(name);
}

// Returns the events alone; a caller that has to know whether the list is incomplete needs
// parse_ics_feed and its error text.
std::vector<CalendarEvent> parse_ics(std::string_view text, int64_t from_ms, int64_t to_ms) {
  return parse_ics_feed(text, from_ms, to_ms).events;
}

ParsedFeed parse_ics_feed(std::string_view text, int64_t from_ms, int64_t to_ms, const FeedLimits& limits) {
  ParsedFeed out;
  if (to_ms <= from_ms) {
    out.is_calendar = true;  // not read, so not judged
    return out;
  }
  ExpansionLimits expansion = limits.expansion;
  if (limits.time_limit) {
    auto deadline = std::chrono::steady_clock::now() + *limits.time_limit;
    // When both a time limit and a deadline are given, the earlier one holds.
    expansion.deadline = expansion.deadline ? std::min(*expansion.deadline, deadline) : deadline;
  }
  // Shared by all events of the feed, so that many small expansions count together towards the
  // feed's limit.
  ExpansionWork work(expansion);
  // Reading the clock for each event would cost time in a large feed, so it is read after every
  // 256th.
  constexpr std::size_t kEventsBetweenClockReads = 256;

  // First walk: the zone aliases, the calendar's name and every RECURRENCE-ID, which the
  // masters need before any of them is expanded.
  TzidAliases aliases;
  std::optional<std::string> calendar_name;
  struct Recurrence {
    std::size_t index;
    std::string uid;
    bool cancelled;
    IcsProperty property;
  };
  std::vector<Recurrence> recurrences;
  std::size_t index = 0;
  WalkSink first;
  first.aliases = &aliases;
  first.calendar_name = &calendar_name;
  first.on_event = [&](std::vector<IcsProperty>&& props) {
    Facts f = facts_of(props, index);
    // The property is kept with its record because the event's vector is gone once this call
    // returns.
    if (f.recurrence_id) recurrences.push_back({index, std::move(f.uid), f.cancelled, std::move(*f.recurrence_id)});
    ++index;
    return index % kEventsBetweenClockReads != 0 || !work.check_deadline();
  };
  walk_components(text, first);
  out.is_calendar = first.saw_calendar;
  const std::optional<std::string> owner = calendar_owner(calendar_name);

  std::unordered_map<std::string, std::unordered_set<int64_t>> overridden_starts;
  // By VEVENT number: the start an override replaces; nothing for one that is dropped or
  // only cancels.
  std::unordered_map<std::size_t, std::optional<int64_t>> replaces;
  for (const Recurrence& rec : recurrences) {
    // Converted only now, after the whole walk, because a VTIMEZONE may follow the events that use
    // its name.
    auto t = parse_time_property(rec.property, aliases);
    std::optional<int64_t> instant;
    if (t) instant = t->is_date ? local_to_utc_ms(LocalDateTime{t->local.date, 0}) : to_utc_ms(t->local, t->zone);
    if (!instant) {
      log::warn(calendar_log_target, "calendar: skipping override with bad RECURRENCE-ID");
      replaces[rec.index] = std::nullopt;
      continue;
    }
    // Entered for cancelled overrides too: the master must leave out that occurrence even though
    // nothing takes its place.
    overridden_starts[rec.uid].insert(*instant);
    replaces[rec.index] = rec.cancelled ? std::nullopt : instant;
  }
  // The records are no longer needed, and their strings would otherwise be held throughout the
  // second walk.
  recurrences.clear();

  // Second walk: each event expanded as soon as it is complete; only its occurrences stay.
  // Masters come before overrides in the combined list, as they do in the feed's reading.
  const TimeWindow window{from_ms, to_ms};
  std::vector<CalendarEvent> from_masters;
  std::vector<CalendarEvent> from_overrides;
  bool event_cut_short = false;
  bool too_many = false;
  std::size_t too_frequent_events = 0;
  // Counting restarts so that each VEVENT gets the number it had in the first walk, which
  // `replaces` and the made-up UIDs depend on.
  index = 0;
  WalkSink second;
  second.on_event = [&](std::vector<IcsProperty>&& props) {
    const std::size_t number = index++;
    Facts f = facts_of(props, number);
    if (f.recurrence_id) {
      auto it = replaces.find(number);
      // Passes over overrides that only cancel or whose RECURRENCE-ID could not be read.
      if (it == replaces.end() || !it->second) return true;
      try {
        auto prepared = prepare_event_times(f.uid, props, aliases, &window);
        if (!prepared) return true;
        if (auto o = override_occurrence(*prepared, from_ms, to_ms)) {
          describe_event(*prepared, props, owner);
          // The start being replaced goes in beside the new start and end, so a moved meeting
          // still refers to its original occurrence. For a master's occurrences below, both starts
          // are the same.
          from_overrides.push_back(make_calendar_event(*prepared, *it->second, o->start, o->end));
        }
      } catch (const std::exception&) {
        // Dropped without a message, like an override that cannot be prepared.
      }
    } else if (!f.cancelled) {
      // One event's failure costs that event only.
      try {
        bool too_frequent = false;
        auto prepared = prepare_event_times(f.uid, props, aliases, &window, &too_frequent);
        if (too_frequent) ++too_frequent_events;
        if (prepared) {
          auto set = overridden_starts.find(f.uid);
          auto found = expand_occurrences(*prepared, set == overridden_starts.end() ? nullptr : &set->second, from_ms,
                                          to_ms, &work);
          // Once set, the flag stays set, so that a later event expanded in full does not hide an
          // earlier one that was cut short.
          event_cut_short = event_cut_short || work.event_over();
          // Title, people and link are read only for an event that has an occurrence to show,
          // which spares that work for the rest of the feed.
          if (!found.empty()) {
            describe_event(*prepared, props, owner);
            std::vector<CalendarEvent> events;
            events.reserve(found.size());
            for (const Occurrence& o : found) events.push_back(make_calendar_event(*prepared, o.start, o.start, o.end));
            from_masters.insert(from_masters.end(), std::make_move_iterator(events.begin()),
                                std::make_move_iterator(events.end()));
          }
        }
      } catch (const std::exception&) {
        log::warn(calendar_log_target, "calendar: internal error while expanding an event, skipped");
      }
    }
    // Tested after a whole event has been added, so the lists can exceed the limit by that event's
    // occurrences; the resize after sorting brings the result back to it.
    if (from_masters.size() + from_overrides.size() > limits.occurrences_per_feed) {
      too_many = true;
      return false;
    }
    if (work.stopped()) return false;
    return index % kEventsBetweenClockReads != 0 || !work.check_deadline();
  };
  // If the first walk was stopped, its aliases and overrides may be incomplete, so no event is
  // expanded from them.
  if (!work.stopped()) walk_components(text, second);

  from_masters.insert(from_masters.end(), std::make_move_iterator(from_overrides.begin()),
                      std::make_move_iterator(from_overrides.end()));
  out.events = sort_dedup_events(std::move(from_masters));
  if (out.events.size() > limits.occurrences_per_feed) out.events.resize(limits.occurrences_per_feed);

  // Only one message is given, and the causes that end the whole reading come before those that
  // concern single events. The events gathered so far are returned along with it.
  if (work.timed_out()) {
    out.error = "reading the feed took too long and was stopped; some meetings may be missing";
  } else if (work.feed_over()) {
    out.error = "the feed's recurring events need too much work to expand; some meetings may be missing";
  } else if (too_many) {
    out.error = "more than " + count_text(limits.occurrences_per_feed) +
                " meetings fall in the time window; the rest were left out";
  } else if (event_cut_short) {
    out.error = "a recurring event needs too much work to expand and was cut short; some of its meetings may be missing";
  } else if (too_frequent_events == 1) {
    out.error = "1 recurring event repeats more often than daily and was left out";
  } else if (too_frequent_events > 1) {
    out.error = count_text(too_frequent_events) + " recurring events repeat more often than daily and were left out";
  }
  return out;
}

}  // namespace orvak::notetaker::calendar
