#pragma once
// What the application saves before the process ends, whichever way it is ended: the tray's
// Quit, the session's signals (logging out, shutting down) or the loss of the display.

#include <chrono>
#include <string_view>

namespace orvak::shell {
class AppHandle;
}

namespace orvak::app {

// How long the end waits for recordings to be saved and transcripts to be finished.
inline constexpr std::chrono::milliseconds kSaveBeforeEndLimit{5000};

// A meeting being recorded is stopped (both tracks finished, its duration stored) and handed
// to its processing; a dictation is kept in the history (see DictationService). Waits for the
// processing until `limit` is over; what is left then is logged, and the next start takes it
// up. `cause` names the end in the log.
void save_recordings_before_end(shell::AppHandle& app, std::string_view cause,
                                std::chrono::milliseconds limit = kSaveBeforeEndLimit);

// Whether the last save before the end left a meeting's processing running: the process then
// ends without taking its services apart, which that processing still uses; the next start
// takes the meeting up again.
bool processing_left_at_end();

}  // namespace orvak::app
