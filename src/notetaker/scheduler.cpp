// The meeting scheduler: calendar meetings become reminders and, when the user allowed it,
// recordings that start at the meeting's time.

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "actions/dictation/dictation.h"
#include "dictation_guard/dictation_guard.h"
#include "log/log.h"
#include "notetaker/automatic.h"
#include "notetaker/notetaker.h"

namespace orvak::notetaker {
namespace {

constexpr std::int64_t kReminderBackMs = 60'000;
constexpr std::int64_t kAutoStartSpanMs = 300'000;
constexpr std::int64_t kReminderLifeMs = 120'000;

bool stale_reminder(const PopupPayload& popup, std::int64_t now_ms) {
  return popup.kind == PopupKind::reminder && popup.event && popup.event->start_ms + kReminderLifeMs < now_ms;
}

}  // namespace

DictationBusy dictation_busy(shell::AppHandle& app) {
  std::weak_ptr<dictation_guard::DictationRecorder> weak = app.try_state<dictation_guard::DictationRecorder>();
  return [weak] {
    auto recorder = weak.lock();
    return (recorder && recorder->is_recording()) || actions::dictation::TRANSCRIPTION_SESSION_ACTIVE.load();
  };
}

std::int64_t reminder_lead_ms(std::uint32_t popup_lead_seconds) {
  return static_cast<std::int64_t>(std::clamp<std::uint32_t>(popup_lead_seconds, 15, 600)) * 1000;
}

bool in_reminder_window(std::int64_t start_ms, std::int64_t now_ms, std::int64_t lead_ms) {
  const std::int64_t ahead = start_ms - now_ms;
  return ahead > -kReminderBackMs && ahead <= lead_ms;
}

bool in_auto_start_window(std::int64_t start_ms, std::int64_t now_ms) {
  return start_ms <= now_ms && now_ms < start_ms + kAutoStartSpanMs;
}

void scheduler_pass(Notetaker& n, const PopupWindows& popups, const DictationBusy& dictation) {
  const NotetakerSettings s = n.settings();
  if (s.calendar_urls.empty()) return;
  if (n.calendar_refresh_due()) (void)n.refresh_calendar();
  const std::int64_t now = n.services().wall_clock_ms();
  const bool busy = n.is_recording() || dictation();
  const std::int64_t lead = reminder_lead_ms(s.popup_lead_seconds);
  for (const calendar::CalendarEvent& e : n.calendar_events()) {
    if (e.all_day || e.declined || busy) continue;
    if (s.popup_enabled && in_reminder_window(e.start_ms, now, lead) && n.mark_reminded(e.id))
      popups.show(n, PopupPayload{PopupKind::reminder, e, std::nullopt, std::nullopt, std::nullopt});
    if (!s.auto_start || !in_auto_start_window(e.start_ms, now)) continue;
    // Marked whether or not consent was given: an occurrence is considered once per run.
    const bool first = n.mark_auto_started(e.id);
    if (!s.consent_acknowledged || !first) continue;
    auto started = n.start_meeting(std::nullopt, e);
    if (started)
      popups.show_started(n, n.services().wall_clock_ms());
    else
      log::warn(kLogTarget, "Notetaker auto-start failed: {}", started.error());
    return;  // one start per pass
  }
  if (n.clear_popup_if([now](const PopupPayload& p) { return stale_reminder(p, now); })) popups.hide_window(n);
}

std::optional<std::int64_t> next_scheduler_moment_ms(const std::vector<calendar::CalendarEvent>& events,
                                                     const settings::NotetakerSettings& s, const std::optional<PopupPayload>& popup,
                                                     std::int64_t now_ms) {
  std::optional<std::int64_t> next;
  auto consider = [&](std::int64_t at) {
    if (at > now_ms && (!next || at < *next)) next = at;
  };
  const std::int64_t lead = reminder_lead_ms(s.popup_lead_seconds);
  for (const calendar::CalendarEvent& e : events) {
    if (e.all_day || e.declined) continue;
    if (s.popup_enabled) consider(e.start_ms - lead);
    if (s.auto_start) consider(e.start_ms);
  }
  if (popup && popup->kind == PopupKind::reminder && popup->event) consider(popup->event->start_ms + kReminderLifeMs + 1);
  return next;
}

std::optional<std::chrono::milliseconds> scheduler_pause(Notetaker& n, const DictationBusy& dictation) {
  const NotetakerSettings s = n.settings();
  if (s.calendar_urls.empty()) return std::nullopt;
  // Held back: what was due is looked at again until the recording or dictation is over.
  if (n.is_recording() || dictation()) return n.services().scheduler_period;
  std::chrono::milliseconds pause = n.calendar_refresh_due_in();
  const std::int64_t now = n.services().wall_clock_ms();
  const std::vector<calendar::CalendarEvent> events = n.calendar_events();
  if (auto at = next_scheduler_moment_ms(events, s, n.current_popup(), now))
    pause = std::min(pause, std::chrono::milliseconds(*at - now));
  // A pass ends at its one start, whether it worked or not: a meeting whose window is open and
  // that no pass has looked at yet is looked at after the set pause, not at the next moment.
  const std::int64_t lead = reminder_lead_ms(s.popup_lead_seconds);
  for (const calendar::CalendarEvent& e : events) {
    if (e.all_day || e.declined) continue;
    const bool remind = s.popup_enabled && in_reminder_window(e.start_ms, now, lead) && !n.was_reminded(e.id);
    const bool start = s.auto_start && in_auto_start_window(e.start_ms, now) && !n.was_auto_started(e.id);
    if (remind || start) return std::min(pause, n.services().scheduler_period);
  }
  return pause;
}

void start_scheduler_thread(const std::shared_ptr<Notetaker>& notetaker, PopupWindows popups) {
  try {
    // A weak reference: the thread ends with its notetaker (an in-process test's), while the
    // desktop's lives as long as the process.
    std::thread([weak = std::weak_ptr<Notetaker>(notetaker), popups = std::move(popups),
                 dictation = dictation_busy(notetaker->app())] {
      pthread_setname_np(pthread_self(), "orvak-notetaker");  // "orvak-notetaker-scheduler"
      for (;;) {
        std::optional<std::chrono::milliseconds> pause;
        std::shared_ptr<Wake> wake;
        {
          auto n = weak.lock();
          if (!n) return;
          scheduler_pass(*n, popups, dictation);
          pause = scheduler_pause(*n, dictation);
          wake = n->scheduler_wake();
        }
        const bool open = pause ? wake->wait_until(std::chrono::system_clock::now() + *pause) : wake->wait();
        if (!open) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot be started is skipped.
  }
}

}  // namespace orvak::notetaker
