#pragma once
// The one message the notetaker's corner popup shows: a meeting about to start (reminder), a
// call using the microphone (detected) or a recording that started on its own (started).

#include <cstdint>
#include <optional>
#include <string>

#include "notetaker/calendar/calendar_event.h"

namespace orvak::notetaker {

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

}  // namespace orvak::notetaker
