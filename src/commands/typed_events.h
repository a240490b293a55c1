#pragma once
// Typed events: the three events whose payloads the front end receives as declared records
// ("history-update-payload", "stream-text-event", "stream-phase-event"). They are sent only
// through emit_typed_event, after the set-up step mounted them; sending one that was never
// mounted is a fault of the program and ends it.
//
// A payload type names its exported type (`static constexpr std::string_view kTypeName`) and
// writes its JSON with a `to_json(const P&)` found next to it; the event's name is the kebab
// case of the type name.

#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace orvak::commands {

// Makes the typed events sendable for the rest of the process (idempotent).
void mount_typed_events(shell::AppHandle& app);

// Sends an already written payload of the typed event with that payload type name to every
// window; aborts when the event is not mounted.
void emit_typed_event_json(shell::AppHandle& app, std::string_view payload_type, std::string payload_json);

template <class P>
void emit_typed_event(shell::AppHandle& app, const P& payload) {
  emit_typed_event_json(app, P::kTypeName, to_json(payload));
}

}  // namespace orvak::commands
