// The calendar cache: the occurrences of the subscribed feeds from one hour back to 48 hours
// ahead, kept in memory only and replaced whole by each refresh.

#include "notetaker/notetaker.h"
#include "shell/app_handle.h"

namespace orvak::notetaker {
namespace {

constexpr std::int64_t kWindowBackMs = 3'600'000;
constexpr std::int64_t kWindowAheadMs = 172'800'000;
constexpr auto kRefreshInterval = std::chrono::seconds(300);

}  // namespace

bool calendar_refresh_due_at(std::optional<std::chrono::steady_clock::time_point> last,
                             std::chrono::steady_clock::time_point now) {
  return !last || now - *last > kRefreshInterval;
}

std::string format_clock_time(const std::tm& local) {
  char buffer[16];
  return std::strftime(buffer, sizeof buffer, "%-I:%M%P", &local) ? buffer : "";
}

void emit_notetaker_calendar(shell::AppHandle& app, const std::vector<calendar::CalendarEvent>& events) {
  (void)app.emit("notetaker-calendar", calendar::events_to_json(events));
}

std::vector<calendar::CalendarEvent> Notetaker::refresh_calendar() {
  const std::vector<std::string> urls = settings().calendar_urls;
  const std::int64_t now = services_.wall_clock_ms();
  // No lock is held while the feeds are fetched; two refreshes may overlap and the last to
  // finish wins.
  std::vector<calendar::CalendarEvent> events;
  if (!urls.empty())
    events = calendar::fetch_calendar(urls, now - kWindowBackMs, now + kWindowAheadMs, services_.calendar_fetch);
  replace_calendar_events(std::move(events));
  mark_calendar_refreshed();
  std::vector<calendar::CalendarEvent> upcoming = upcoming_events();
  // Its listener refreshes the tray's meeting list.
  emit_notetaker_calendar(app_, upcoming);
  return upcoming;
}

std::vector<calendar::CalendarEvent> Notetaker::upcoming_events() const {
  const std::int64_t now = services_.wall_clock_ms();
  std::vector<calendar::CalendarEvent> out;
  std::lock_guard lock(calendar_mutex_);
  for (const auto& e : calendar_events_)
    if (e.end_ms > now) out.push_back(e);
  return out;
}

}  // namespace orvak::notetaker
