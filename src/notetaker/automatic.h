#pragma once
// Meetings that start without being asked: the scheduler reminds of calendar meetings and starts
// them at their time when the user allowed it; call detection notices a meeting application, or
// a browser showing a meeting, using the microphone and offers to take notes (or starts). Each
// turn is one plain function over the notetaker, its injected clock and the inputs; the threads
// only sleep between turns. Neither acts while a meeting records, a dictation records or a
// dictation is still being transcribed.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/popup.h"
#include "notetaker/settings/notetaker_settings.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}
namespace orvak::notetaker::detect_sys {
class MicrophoneUsers;
class WindowTitles;
}  // namespace orvak::notetaker::detect_sys

namespace orvak::notetaker {

class Notetaker;

// Whether a dictation records (the registered recorder says so) or is being transcribed. The
// recorder is looked up once, here, so that a loop's idle turns never ask the application.
using DictationBusy = std::function<bool()>;
DictationBusy dictation_busy(shell::AppHandle& app);

// ---- the scheduler ----

// `popup_lead_seconds` clamped to 15 .. 600, in milliseconds.
std::int64_t reminder_lead_ms(std::uint32_t popup_lead_seconds);
// −60,000 < start − now ≤ lead.
bool in_reminder_window(std::int64_t start_ms, std::int64_t now_ms, std::int64_t lead_ms);
// start ≤ now < start + 300,000.
bool in_auto_start_window(std::int64_t start_ms, std::int64_t now_ms);

// One pass: refreshes the calendar when due, reminds of the meetings about to start, starts
// the first one whose time has come (when allowed and consented; one start per pass) and takes
// a reminder away 120 s after its meeting began.
void scheduler_pass(Notetaker& notetaker, const PopupWindows& popups, const DictationBusy& dictation);
// The next moment after `now_ms` at which a pass would act on the cached meetings: a reminder's
// window opens, a meeting's automatic start, the shown reminder goes stale. None when no such
// moment is ahead.
std::optional<std::int64_t> next_scheduler_moment_ms(const std::vector<calendar::CalendarEvent>& events,
                                                     const settings::NotetakerSettings& settings,
                                                     const std::optional<PopupPayload>& popup, std::int64_t now_ms);
// How long the scheduler sleeps after a pass: until that moment or the calendar's next refresh,
// whichever comes first; the set pause while a recording or dictation holds it back, or while
// a meeting whose window is open has not been looked at yet (a pass makes one start); none
// without calendar links, when only a change of the settings can bring it work. The settings
// and each calendar refresh wake it early.
std::optional<std::chrono::milliseconds> scheduler_pause(Notetaker& notetaker, const DictationBusy& dictation);
// "orvak-notetaker-scheduler": a pass at once, then one after every pause, while the notetaker lives.
void start_scheduler_thread(const std::shared_ptr<Notetaker>& notetaker, PopupWindows popups);

// ---- call detection ----

struct MeetingApp {
  std::string_view key;
  std::string_view display_name;
  bool is_browser = false;
};
// The meeting programs in search order, then the two browsers as Debian names them.
extern const std::array<MeetingApp, 19> MEETING_APPS;

// The row whose key is the name, or begins it followed by "." or "_" (ASCII case ignored).
std::optional<MeetingApp> match_meeting_app(std::string_view name);
// The meeting service that one of the browser window titles shows.
std::optional<std::string> match_browser_call(const std::vector<std::string>& titles);
// The first microphone user that is a meeting program, or a browser showing a meeting.
std::optional<std::string> find_meeting_call(const std::vector<std::string>& names, const std::vector<std::string>& titles);
// The cached meeting on now (or starting within 300 s) whose start is nearest to now.
std::optional<calendar::CalendarEvent> calendar_event_now(const Notetaker& notetaker, std::int64_t now_ms);

// What the detector keeps between ticks.
struct DetectState {
  std::optional<std::int64_t> call_first_seen_ms;
  std::optional<std::int64_t> mic_free_since_ms;
  bool call_prompted = false;
};
struct DetectInputs {
  detect_sys::MicrophoneUsers& microphones;
  detect_sys::WindowTitles& titles;
  const PopupWindows& popups;
  const DictationBusy& dictation;
};
// One tick: closes a timed popup whose time passed; a call seen for 5 s is started (when
// allowed and consented) or offered in the detected popup, once, until the microphone has been
// free for 60 s. True when the next tick is due after the pause whatever happens meanwhile: a
// program holds the microphone, a timed popup is open, a meeting or dictation records, the
// minute of rest after a call runs, or the microphones could not be asked; false when nothing
// changes until the microphone users or the popup do.
bool detect_tick(Notetaker& notetaker, DetectState& state, const DetectInputs& inputs);
// "orvak-notetaker-detect": a tick after every pause while detect_tick asks for one, else
// when the microphone users change (a probe that cannot report changes is asked after every
// pause), while the notetaker lives. The first tick comes after the first pause.
void start_detect_thread(const std::shared_ptr<Notetaker>& notetaker, PopupWindows popups);

// ---- starts that carry a calendar meeting or a detected call ----

// Starts the cached occurrence with that id (else the popup's meeting, else none) after any
// dictation, opens its link when `join`, and closes the popup: the start's answer.
Result<std::string> join_and_start(const std::shared_ptr<Notetaker>& notetaker, const std::string& event_id, bool join,
                                   const PopupWindows& popups);
// The detected popup's start: the popup's meeting, else the calendar meeting of the moment.
Result<std::string> notetaker_start_detected(const std::shared_ptr<Notetaker>& notetaker, const PopupWindows& popups);
// The cache's upcoming events as JSON; no network access.
std::string notetaker_upcoming(Notetaker& notetaker);
// Why each subscribed link gave nothing in the last refresh, as JSON; no network access.
std::string notetaker_calendar_errors(Notetaker& notetaker);
// Refreshes the cache (blocking) and answers the upcoming events as JSON.
std::string notetaker_refresh_calendar(Notetaker& notetaker);

}  // namespace orvak::notetaker
