#pragma once
// What the live-notes panel and the widget show of the meeting they follow ("notetaker-panel").

#include <optional>
#include <string>

namespace orvak::notetaker {

enum class PanelPhase { recording, saving, transcribing, summarizing, done, failed };
enum class SummaryStep { runs, needs_key, off };

struct PanelState {
  std::string meeting_id;
  std::string title;
  std::optional<std::string> error;
  float progress = 0;
  SummaryStep summary = SummaryStep::off;
  PanelPhase phase = PanelPhase::recording;
};

// Compact JSON: meeting_id, title, phase, progress, summary, error (a progress that is not
// finite is written as null).
std::string serialize_panel_state(const PanelState& state);

}  // namespace orvak::notetaker
