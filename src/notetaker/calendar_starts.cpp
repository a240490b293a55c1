// Starts that carry a calendar occurrence (the reminder popup and the tray's meetings) or a
// detected call (the detected popup), and the calendar's two commands.

#include "log/log.h"
#include "notetaker/automatic.h"
#include "notetaker/notetaker.h"
#include "notetaker/start.h"
#include "shell/app_handle.h"
#include "shell_services/opener.h"

namespace orvak::notetaker {
namespace {

std::optional<calendar::CalendarEvent> cached_event(const Notetaker& n, const std::string& id) {
  for (auto& e : n.calendar_events())
    if (e.id == id) return e;
  return std::nullopt;
}

std::optional<calendar::CalendarEvent> popup_event(const Notetaker& n) {
  auto popup = n.current_popup();
  return popup ? popup->event : std::nullopt;
}

void open_meeting_link(Notetaker& n, const std::string& url) {
  auto opener = n.app().try_state<shell_services::Opener>();
  Status<> opened = opener ? opener->open_url(url) : Status<>(fail("no opener is available"));
  if (!opened) log::warn(kLogTarget, "Notetaker: could not open meeting link: {}", opened.error());
}

}  // namespace

Result<std::string> join_and_start(const std::shared_ptr<Notetaker>& notetaker, const std::string& event_id, bool join,
                                   const PopupWindows& popups) {
  Notetaker& n = *notetaker;
  // An id missing from the cache (refreshed meanwhile) falls back on the popup's meeting.
  std::optional<calendar::CalendarEvent> event = cached_event(n, event_id);
  if (!event) event = popup_event(n);
  auto started = start_meeting_after_dictation(notetaker, std::nullopt, event);
  if (!started) return started;
  // Only a link the link finder chose is ever opened.
  if (join && event && event->join_url) open_meeting_link(n, *event->join_url);
  popups.dismiss(n);
  return started;
}

Result<std::string> notetaker_start_detected(const std::shared_ptr<Notetaker>& notetaker, const PopupWindows& popups) {
  Notetaker& n = *notetaker;
  std::optional<calendar::CalendarEvent> event = popup_event(n);
  if (!event) event = calendar_event_now(n, n.services().wall_clock_ms());
  auto started = start_meeting_after_dictation(notetaker, std::nullopt, std::move(event));
  if (started) popups.dismiss(n);
  return started;
}

std::string notetaker_upcoming(Notetaker& notetaker) { return calendar::events_to_json(notetaker.upcoming_events()); }

std::string notetaker_calendar_errors(Notetaker& notetaker) {
  return calendar::failures_to_json(notetaker.calendar_link_errors());
}

std::string notetaker_refresh_calendar(Notetaker& notetaker) {
  return calendar::events_to_json(notetaker.refresh_calendar());
}

}  // namespace orvak::notetaker
