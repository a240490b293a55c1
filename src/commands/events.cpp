// Every event the back end sends, with the window it goes to. Window-targeted events are
// meant for the one page that listens for them; everything else goes to every window.

#include <array>

#include "commands/bindings.h"

namespace orvak::commands::bindings {
namespace {

constexpr std::string_view kAll = kAllWindows;

// The size must match the number of rows. An extra row does not compile, but a size that is too
// large compiles and leaves rows with empty names, which would be exported too. For the three
// typed events, the name must equal kebab_case of the payload type, as build_bindings derives it:
// "StreamTextEvent" goes with "stream-text-event".
constexpr std::array<EventRoute, 43> kEvents = {{
    {"settings-changed", kAll, ""},
    {"settings-save-state", "main", ""},
    {"theme-changed", kAll, ""},
    {"tilvo-keys-event", kAll, ""},
    {"desktop-shortcuts-changed", kAll, ""},
    {"check-for-updates", kAll, ""},
    {"model-state-changed", kAll, ""},
    {"model-download-progress", kAll, ""},
    {"model-verification-started", kAll, ""},
    {"model-verification-completed", kAll, ""},
    {"model-download-complete", kAll, ""},
    {"model-download-failed", kAll, ""},
    {"model-download-retrying", kAll, ""},
    {"model-download-cancelled", kAll, ""},
    {"model-extraction-started", kAll, ""},
    {"model-extraction-completed", kAll, ""},
    {"model-extraction-failed", kAll, ""},
    {"model-deleted", kAll, ""},
    {"models-updated", kAll, ""},
    {"recording-error", kAll, ""},
    {"transcription-error", kAll, ""},
    {"paste-error", kAll, ""},
    {"mic-level", "recording_overlay", ""},
    {"show-overlay", kAll, ""},
    {"hide-overlay", kAll, ""},
    {"overlay-placement", kAll, ""},
    {"recording-ready", "recording_overlay", ""},
    {"history-update-payload", kAll, "HistoryUpdatePayload"},
    {"stream-text-event", kAll, "StreamTextEvent"},
    {"stream-phase-event", kAll, "StreamPhaseEvent"},
    {"notetaker-status", kAll, ""},
    {"notetaker-panel", kAll, ""},
    {"notetaker-live-segment", kAll, ""},
    {"notetaker-meetings-changed", kAll, ""},
    {"notetaker-mic-level", "notetaker_widget", ""},
    {"notetaker-consent-required", kAll, ""},
    {"notetaker-open", kAll, ""},
    {"notetaker-popup", kAll, ""},
    {"notetaker-settings-changed", kAll, ""},
    {"notetaker-calendar", kAll, ""},
    {"widget-hover", "notetaker_widget", ""},
    {"dictation-card", "dictation_card", ""},
    {"log://log", kAll, ""},
}};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const EventRoute> event_table() { return kEvents; }

// Compares whole names, case included, from the top down, so the first of two equal names would
// win. The pointer returned refers to the table itself and must not be freed.
const EventRoute* find_event(std::string_view name) {
  for (const auto& e : kEvents)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace orvak::commands::bindings
