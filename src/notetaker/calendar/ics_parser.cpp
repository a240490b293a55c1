#include "notetaker/calendar/ics_parser.h"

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

struct Master {
  std::string uid;
  const std::vector<IcsProperty>* properties;
};

struct Override {
  std::string uid;
  int64_t recurrence_id_ms;
  const std::vector<IcsProperty>* properties;
};

bool has_white_space(std::string_view s) {
  for (const auto& c : utils::unicode_text::decode_utf8(s)) {
    if (utils::is_unicode_space(c.cp)) return true;
  }
  return false;
}

}  // namespace

IcsCalendar read_calendar(std::string_view text) {
  IcsCalendar cal;
  std::vector<std::string> stack;
  std::optional<std::vector<IcsProperty>> current;
  std::optional<std::string> current_tzid;
  for (IcsProperty& p : read_content_lines(text)) {
    if (p.name == "BEGIN") {
      std::string name = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(p.value));
      if (name == "VEVENT") current.emplace();
      else if (name == "VTIMEZONE") current_tzid.reset();
      stack.push_back(std::move(name));
      continue;
    }
    if (p.name == "END") {
      std::string name = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(p.value));
      for (std::size_t i = stack.size(); i-- > 0;) {
        if (stack[i] == name) {
          stack.resize(i);
          break;
        }
      }
      if (name == "VEVENT" && current) {
        cal.events.push_back(std::move(*current));
        current.reset();
      }
      continue;
    }
    if (stack.empty()) continue;
    const std::string& top = stack.back();
    if (top == "VEVENT") {
      if (current) current->push_back(std::move(p));
    } else if (top == "VTIMEZONE") {
      if (p.name == "TZID") {
        current_tzid = std::string(trim_unicode_whitespace(p.value));
      } else if (p.name == "X-LIC-LOCATION" && current_tzid) {
        cal.tzid_aliases[*current_tzid] = std::string(trim_unicode_whitespace(p.value));
      }
    } else if (top == "VCALENDAR" && stack.size() == 1 && p.name == "X-WR-CALNAME") {
      cal.calendar_name = unescape_text(p.value);
    }
  }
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
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
    return std::nullopt;
  }
  return utils::ascii_lower(name);
}

std::vector<CalendarEvent> parse_ics(std::string_view text, int64_t from_ms, int64_t to_ms) {
  if (to_ms <= from_ms) return {};
  IcsCalendar cal = read_calendar(text);
  std::optional<std::string> owner = calendar_owner(cal.calendar_name);

  std::vector<Master> masters;
  std::vector<Override> overrides;
  std::unordered_map<std::string, std::unordered_set<int64_t>> overridden_starts;
  for (std::size_t index = 0; index < cal.events.size(); ++index) {
    const auto& props = cal.events[index];
    const IcsProperty* uid_prop = nullptr;
    const IcsProperty* status = nullptr;
    const IcsProperty* recurrence_id = nullptr;
    for (const auto& p : props) {
      if (!uid_prop && p.name == "UID") uid_prop = &p;
      else if (!status && p.name == "STATUS") status = &p;
      else if (!recurrence_id && p.name == "RECURRENCE-ID") recurrence_id = &p;
    }
    std::string uid = uid_prop ? std::string(trim_unicode_whitespace(uid_prop->value)) : std::string();
    if (uid.empty()) uid = "no-uid-" + std::to_string(index);
    bool cancelled = status && ::orvak::notetaker::calendar::ascii::iequals(trim_unicode_whitespace(status->value), "CANCELLED");
    if (recurrence_id) {
      auto t = parse_time_property(*recurrence_id, cal.tzid_aliases);
      std::optional<int64_t> instant;
      if (t) instant = t->is_date ? local_to_utc_ms(LocalDateTime{t->local.date, 0}) : to_utc_ms(t->local, t->zone);
      if (!instant) {
        log::warn(calendar_log_target, "calendar: skipping override with bad RECURRENCE-ID");
        continue;
      }
      overridden_starts[uid].insert(*instant);
      if (!cancelled) overrides.push_back({std::move(uid), *instant, &props});
      continue;
    }
    if (!cancelled) masters.push_back({std::move(uid), &props});
  }

  std::vector<CalendarEvent> result;
  for (const Master& m : masters) {
    // One event's failure costs that event only.
    try {
      auto prepared = prepare_event(m.uid, *m.properties, cal.tzid_aliases, owner);
      if (!prepared) continue;
      auto it = overridden_starts.find(m.uid);
      auto events = generate_occurrences(*prepared, it == overridden_starts.end() ? nullptr : &it->second, from_ms,
                                         to_ms);
      result.insert(result.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    } catch (const std::exception&) {
      log::warn(calendar_log_target, "calendar: internal error while expanding an event, skipped");
    }
  }
  for (const Override& o : overrides) {
    try {
      auto prepared = prepare_event(o.uid, *o.properties, cal.tzid_aliases, owner);
      if (!prepared) continue;
      if (auto ev = build_override_event(*prepared, o.recurrence_id_ms, from_ms, to_ms)) {
        result.push_back(std::move(*ev));
      }
    } catch (const std::exception&) {
      // Dropped without a message, like an override that cannot be prepared.
    }
  }
  return sort_dedup_events(std::move(result));
}

}  // namespace orvak::notetaker::calendar
