#pragma once
// Where a finished dictation's text goes: pasted into the focused application, shown on the
// card, or both. The dictation pipeline calls this on the main thread and does the overlay and
// tray work around it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/x11/active_window.h"
#include "shell/app_handle.h"

namespace orvak::dictation_card {

// What has the focus. X says which window is active but not which control inside it has the
// focus: a normal window counts as a text target, the desktop and panels do not, and no
// active window at all is unknown.
enum class FocusTarget { Text, Other, Unknown };

FocusTarget focus_target(const std::optional<platform::x11::ActiveWindow>& active);
// The process behind the active window, when known (the dictation's start remembers it).
std::optional<std::int32_t> foreground_app_id(const std::optional<platform::x11::ActiveWindow>& active);

// The focused window as the session tells it: none in a Wayland session, whose compositor
// tells no program which window has the focus (an XWayland window it names would be stale).
std::optional<platform::x11::ActiveWindow> session_active_window();

struct DeliveryOutcome {
  bool card_shown = false;
  bool paste_attempted = false;
  std::optional<std::string> paste_error;
  // The focus is on another window than the one the dictation started in: nothing was typed,
  // the text went to the clipboard (the caller tells the user).
  bool focus_moved = false;
};

// Whether the focus is now on another window (or another application) than `start`; false
// when either is unknown.
bool focus_moved_from(const std::optional<platform::x11::ActiveWindow>& start,
                      const std::optional<platform::x11::ActiveWindow>& now);

// Whether keys typed now would miss the window the dictation started in (X11 only; false when
// that window is unknown).
bool keys_miss_start(const std::optional<platform::x11::ActiveWindow>& start);

// `interrupted`: the dictation was finished early by the system; `start` the focused window
// when it started. A text is typed only into the window it was meant for: when the focus has
// moved since, it is copied instead (an interrupted dictation also shows it on the card). The
// paste reads the settings; a failure is logged and emitted as "paste-error" (null payload).
DeliveryOutcome deliver_dictation_text(shell::AppHandle& app, const std::string& text, bool interrupted,
                                       const std::optional<platform::x11::ActiveWindow>& start);

}  // namespace orvak::dictation_card
