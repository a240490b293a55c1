#pragma once
// The picture of the application that the tray icon, its menu and its tooltip are built from.

#include <optional>
#include <string>
#include <vector>

namespace orvak::tray {

struct TrayModelEntry {
  std::string id;
  std::string name;
  bool operator==(const TrayModelEntry&) const = default;
};

struct TrayMeetingEntry {
  std::string id;
  std::string title;
  std::string time_label;
  bool operator==(const TrayMeetingEntry&) const = default;
};

struct TrayNoteEntry {
  std::string id;
  std::string title;
  bool operator==(const TrayNoteEntry&) const = default;
};

// The fields that decide the menu and the tooltip.
struct TrayMenuState {
  std::string selected_model;
  std::vector<TrayModelEntry> models;
  std::string app_language;
  std::vector<TrayMeetingEntry> upcoming_meetings;  // at most 4
  std::vector<TrayNoteEntry> recent_notes;          // at most 8
  std::optional<std::string> last_transcript_preview;
  bool busy = false;
  bool model_loaded = false;
  bool update_checks_enabled = true;
  bool notetaker_recording = false;
  bool operator==(const TrayMenuState&) const = default;
};

struct TraySnapshot {
  std::string icon_name;  // one of the six "resources/tray_*.png" names
  TrayMenuState menu;
  bool operator==(const TraySnapshot&) const = default;
};

}  // namespace orvak::tray
