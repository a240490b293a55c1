#pragma once
// The settings that belong to the notetaker alone, kept in "<app data>/notetaker/settings.json"
// so that the main settings store is never touched by them. Read by the notetaker at start-up
// and by the MCP server from its own process; written only by the notetaker's save.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::notetaker::settings {

// Screen edge of the recording widget.
enum class WidgetPosition { bottom, top, left, right };
// Language the calls are in; picks the speech model used for meetings.
enum class MeetingLanguage { english, french, hinglish, dictation };

// Fields in the key order of the file and of every JSON form.
struct NotetakerSettings {
  // Secret iCalendar subscription addresses: never logged.
  std::vector<std::string> calendar_urls;
  bool popup_enabled = true;
  // Stored unchanged; the scheduler applies its own limits.
  std::uint32_t popup_lead_seconds = 60;
  bool auto_start = false;
  WidgetPosition widget_position = WidgetPosition::right;
  // Stored unchanged; the widget placement clamps it.
  double widget_offset = 0.5;
  bool keep_audio = false;
  bool consent_acknowledged = false;
  bool auto_summary = false;
  MeetingLanguage meeting_language = MeetingLanguage::english;
  // Stored only: nothing pauses music players on Linux.
  bool pause_music = true;
  // Stored only: there is no menu bar meeting on Linux.
  bool menu_bar_meeting = true;
  bool show_live_panel = true;
  bool auto_stop = true;
  bool detect_calls = true;

  bool operator==(const NotetakerSettings&) const = default;
};

// "bottom", "top", "left", "right" / "english", "french", "hinglish", "dictation".
std::string_view widget_position_name(WidgetPosition position);
std::string_view meeting_language_name(MeetingLanguage language);
std::optional<WidgetPosition> widget_position_from_name(std::string_view name);
std::optional<MeetingLanguage> meeting_language_from_name(std::string_view name);

// "<notetaker_dir>/settings.json".
std::filesystem::path settings_file_path(const std::filesystem::path& notetaker_dir);

// The file's exact text: one key per line, two-space indent, no final line break.
std::string settings_file_text(const NotetakerSettings& settings);
// The same record as compact JSON (the commands' answer).
std::string settings_json(const NotetakerSettings& settings);

// Reads a JSON object by the file's rules: keys it leaves out take their defaults, unknown
// keys are skipped, and a key given twice, a value of the wrong type or a syntax error is an
// error naming the key ("invalid type: string \"x\", expected a boolean at `auto_stop`").
Result<NotetakerSettings> parse_settings(std::string_view json);

// The most of settings.json that is read: the record with a thousand long calendar addresses
// fits many times over.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4u << 20;

// The file's record, or the default record when the file is missing, unreadable, not a regular
// file, larger than kMaxSettingsFileBytes, not UTF-8 or breaks any rule of parse_settings. Never
// fails and logs nothing.
NotetakerSettings read_settings_file(const std::filesystem::path& notetaker_dir);

// Replaces settings.json whole (a crash leaves the old file or the new one), mode 0600 since
// the calendar addresses are secrets. The folder is not created: when it is gone the error is
// the system's text for the failure ("No such file or directory").
Status<> write_settings_file(const std::filesystem::path& notetaker_dir, const NotetakerSettings& settings);

}  // namespace orvak::notetaker::settings
