// The calendar cache: the occurrences of the subscribed feeds from one hour back to 48 hours
// ahead, kept in memory only and replaced whole by each refresh.

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>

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

std::chrono::milliseconds calendar_refresh_due_in_at(std::optional<std::chrono::steady_clock::time_point> last,
                                                     std::chrono::steady_clock::time_point now) {
  if (calendar_refresh_due_at(last, now)) return std::chrono::milliseconds(0);
  // Due once the interval has strictly passed: a millisecond after it ends.
  return std::chrono::ceil<std::chrono::milliseconds>(*last + kRefreshInterval - now) + std::chrono::milliseconds(1);
}

namespace {

// The user's time locale as the environment names it (the names setlocale(LC_ALL, "") takes:
// LC_ALL, then LC_TIME, then LANG), or empty when none is set or it is the C locale.
std::string time_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    const std::string_view name(value);
    if (name == "C" || name == "POSIX" || name.starts_with("C.")) return {};
    return std::string(name);
  }
  return {};
}

// Whether the locale's time of day is written on a 12-hour clock: its time format takes the
// hour from 1 to 12 ("%I", "%l", or "%r", which is the locale's own 12-hour form).
bool twelve_hour(locale_t locale) {
  const std::string_view format = nl_langinfo_l(T_FMT, locale);
  const std::string_view am = nl_langinfo_l(AM_STR, locale);
  if (am.empty()) return false;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t k = i + 1;
    while (k < format.size() && (format[k] == '-' || format[k] == '_' || format[k] == '0' || format[k] == '^' || format[k] == '#'))
      ++k;
    if (k < format.size() && (format[k] == 'I' || format[k] == 'l' || format[k] == 'r')) return true;
    i = k;
  }
  return false;
}

bool ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string strftime_in(const char* format, const std::tm& local, locale_t locale) {
  char buffer[64];
  const std::size_t n = locale ? strftime_l(buffer, sizeof buffer, format, &local, locale)
                               : std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

std::string format_clock_time(const std::tm& local) {
  const std::string name = time_locale_name();
  // No locale chosen: the interface's own English clock.
  if (name.empty()) return strftime_in("%-I:%M%P", local, nullptr);
  const locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (!locale) return strftime_in("%-I:%M%P", local, nullptr);
  std::string text;
  if (!twelve_hour(locale)) {
    text = strftime_in("%H:%M", local, locale);
  } else {
    // English writes "9:05am"; other languages keep their own day-half word apart ("9:05 م").
    const bool latin = ascii(nl_langinfo_l(AM_STR, locale)) && ascii(nl_langinfo_l(PM_STR, locale));
    text = strftime_in(latin ? "%-I:%M%P" : "%-I:%M %p", local, locale);
  }
  freelocale(locale);
  return text;
}

void emit_notetaker_calendar(shell::AppHandle& app, const std::vector<calendar::CalendarEvent>& events) {
  (void)app.emit("notetaker-calendar", calendar::events_to_json(events));
}

std::vector<calendar::CalendarEvent> Notetaker::refresh_calendar() {
  const std::vector<std::string> urls = settings().calendar_urls;
  const std::int64_t now = services_.wall_clock_ms();
  const std::uint64_t refresh = ++calendar_refreshes_started_;
  calendar::FetchOptions options = services_.calendar_fetch;
  // As each feed answers, the cache shows it beside what the feeds still being fetched gave
  // last time, so that one feed hanging until its time-out holds up no other feed's meetings.
  // The refresh's own result below replaces that view whole, as always.
  options.on_feed_done = [&](const calendar::FeedDone& done) {
    {
      std::lock_guard lock(calendar_answers_mutex_);
      FeedAnswer& answer = calendar_answers_[done.url];
      answer.events = done.events ? *done.events : std::vector<calendar::CalendarEvent>{};
      answer.failure = done.failure ? std::optional(*done.failure) : std::nullopt;
    }
    if (done.still_running == 0 || refresh != calendar_refreshes_started_.load()) return;
    show_calendar_answers(urls);
  };
  // No lock is held while the feeds are fetched; two refreshes may overlap and the last to
  // finish wins.
  calendar::FetchedFeeds fetched;
  if (!urls.empty())
    fetched = calendar::fetch_calendar_feeds(urls, now - kWindowBackMs, now + kWindowAheadMs, options);
  {
    // Links no longer subscribed have nothing to stand in for.
    std::lock_guard lock(calendar_answers_mutex_);
    std::erase_if(calendar_answers_, [&](const auto& entry) {
      return std::find(urls.begin(), urls.end(), entry.first) == urls.end();
    });
  }
  replace_calendar_events(std::move(fetched.events));
  {
    // Stored before the event goes out, so that a page asking on "notetaker-calendar" reads
    // this refresh's failures.
    std::lock_guard lock(calendar_failures_mutex_);
    calendar_failures_ = std::move(fetched.failures);
  }
  mark_calendar_refreshed();
  std::vector<calendar::CalendarEvent> upcoming = upcoming_events();
  // Its listener refreshes the tray's meeting list.
  emit_notetaker_calendar(app_, upcoming);
  scheduler_wake_->notify();  // the next reminder or start may be another one now
  return upcoming;
}

void Notetaker::show_calendar_answers(const std::vector<std::string>& urls) {
  std::vector<calendar::CalendarEvent> events;
  std::vector<calendar::FeedFailure> failures;
  {
    std::lock_guard lock(calendar_answers_mutex_);
    std::vector<std::string> taken;
    for (const std::string& url : urls) {
      if (std::find(taken.begin(), taken.end(), url) != taken.end()) continue;
      taken.push_back(url);
      auto answer = calendar_answers_.find(url);
      if (answer == calendar_answers_.end()) continue;
      events.insert(events.end(), answer->second.events.begin(), answer->second.events.end());
      if (answer->second.failure) failures.push_back(*answer->second.failure);
    }
  }
  replace_calendar_events(calendar::sort_dedup_events(std::move(events)));
  {
    std::lock_guard lock(calendar_failures_mutex_);
    calendar_failures_ = std::move(failures);
  }
  emit_notetaker_calendar(app_, upcoming_events());
  scheduler_wake_->notify();
}

std::vector<calendar::FeedFailure> Notetaker::calendar_link_errors() const {
  const std::vector<std::string> urls = settings().calendar_urls;
  std::vector<calendar::FeedFailure> failures;
  {
    std::lock_guard lock(calendar_failures_mutex_);
    failures = calendar_failures_;
  }
  std::vector<calendar::FeedFailure> out;
  for (const std::string& url : urls) {
    const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& f) { return f.url == url; });
    if (listed) continue;
    auto failure = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.url == url; });
    if (failure != failures.end()) out.push_back(*failure);
  }
  return out;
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
