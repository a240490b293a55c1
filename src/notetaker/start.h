#pragma once
// The user's meeting starts (the notetaker commands, the popup and the tray) and the main
// window's part in them. A start asked for while a dictation records ends that dictation
// early, keeping its text, and starts the meeting on its own thread once the microphone is free.

#include <memory>
#include <optional>
#include <string>

#include "notetaker/calendar/calendar_event.h"
#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::notetaker {

class Notetaker;

// The meeting id, or the empty text when the start waits for a dictation on the thread
// "orvak-notetaker-after-dictation"; else the start's error ("consent_required", ...). Without
// consent a running dictation is left alone and the consent is asked for.
Result<std::string> start_meeting_after_dictation(const std::shared_ptr<Notetaker>& notetaker,
                                                  std::optional<std::string> title,
                                                  std::optional<calendar::CalendarEvent> event);
// Brings the main window forward and sends "notetaker-open" with the id (or null).
void open_meeting_in_main(shell::AppHandle& app, const std::optional<std::string>& meeting_id);
// Unminimizes, shows and focuses the main window; every failure is ignored.
void focus_main_window(shell::AppHandle& app);

}  // namespace orvak::notetaker
