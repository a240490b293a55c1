#pragma once
// The one message the notetaker's corner popup shows: a meeting about to start (reminder), a
// call using the microphone (detected) or a recording that started on its own (started).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "notetaker/calendar/calendar_event.h"

namespace orvak::notetaker {

class Notetaker;

enum class PopupKind { reminder, detected, started };

struct PopupPayload {
  PopupKind kind = PopupKind::reminder;
  std::optional<calendar::CalendarEvent> event;
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::int64_t> dismiss_at_ms;  // UTC epoch ms at which it closes by itself
};

// "reminder", "detected", "started".
const char* popup_kind_name(PopupKind kind);
// Compact JSON, every key always written (null when absent): kind, event, app, title,
// dismiss_at_ms.
std::string serialize_popup_payload(const PopupPayload& payload);

// The popup window as the scheduler, call detection and the calendar starts use it; the windows
// module gives the real operations (`windows::popup_windows`).
struct PopupWindows {
  std::function<void(Notetaker&, PopupPayload)> show;
  // The started popup for the meeting recording now, closing itself 6 s after `now_ms`.
  std::function<void(Notetaker&, std::int64_t now_ms)> show_started;
  // Empties the slot and hides the window.
  std::function<void(Notetaker&)> dismiss;
  // Hides the window only.
  std::function<void(Notetaker&)> hide_window;
};

}  // namespace orvak::notetaker
