/*
 * Picks the calendar events worth listing in the tray and gives each a label in local time. The
 * list is walked once in the order it arrives, and a kept event's label joins the day word, the
 * start and the end. Day and clock texts go through the same time conversion; nothing is stored
 * between calls.
 */
#include "tray/meetings.h"

#include "notetaker/notetaker.h"

#include <ctime>
#include <optional>
#include <string>

namespace orvak::tray {
namespace {

constexpr std::int64_t kWindowMs = 129'600'000;  // 36 hours

std::optional<std::tm> local_time(std::int64_t ms) {
  // Rounds down for times before 1970, since integer division rounds towards zero: -1500 ms gives
  // -1 - 1 = -2.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return std::nullopt;
  return tm;
}

std::string clock_text(std::int64_t ms) {
  auto tm = local_time(ms);
  return tm ? notetaker::format_clock_time(*tm) : std::string();
}

bool same_day(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

// "Tomorrow" for the next calendar day, "Today" otherwise (also for an event running since an
// earlier day, or one on the day after tomorrow that still starts within the window).
const char* day_word(std::int64_t start_ms, std::int64_t now_ms) {
  auto start = local_time(start_ms);
  auto today = local_time(now_ms);
  if (!start || !today) return "Today";
  std::tm next = *today;
  next.tm_mday += 1;
  // Noon keeps a daylight saving shift from moving the date; mktime turns day 32 into the next
  // month's first.
  next.tm_hour = 12;
  next.tm_isdst = -1;
  std::time_t t = std::mktime(&next);
  std::tm tomorrow{};
  if (t != -1 && localtime_r(&t, &tomorrow) && same_day(*start, tomorrow)) return "Tomorrow";
  return "Today";
}

}  // namespace

std::vector<TrayMeetingEntry> tray_meetings(const std::vector<notetaker::calendar::CalendarEvent>& events,
                                            std::int64_t now_ms) {
  std::vector<TrayMeetingEntry> out;
  const std::int64_t cutoff = now_ms + kWindowMs;
  for (const auto& e : events) {
    if (out.size() == 4) break;
    if (e.end_ms <= now_ms || e.all_day || e.declined || e.start_ms >= cutoff) continue;
    out.push_back({e.id, e.title,
                   std::string(day_word(e.start_ms, now_ms)) + "  " + clock_text(e.start_ms) + " - " + clock_text(e.end_ms)});
  }
  return out;
}

}  // namespace orvak::tray
