#pragma once
// What every tool shares: its outcome, how arguments are read and clamped, how dates become
// bounds, how instants are written as local time and how the notes database is opened.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/json.h"
#include "mcp/tool_call.h"
#include "notetaker/store/note_store.h"
#include "utils/result.h"

namespace orvak::mcp {

// A JSON string trimmed of Unicode white space; blank, another type or missing is none.
std::optional<std::string> text_argument(const json::Node& args, std::string_view name);
// A non-negative JSON integer (no fraction, no exponent), capped at 4,294,967,295; anything
// else is none.
std::optional<std::uint32_t> count_argument(const json::Node& args, std::string_view name);
// Not given -> `absent`, 0 -> 1, otherwise at most `max`.
std::uint32_t clamped_count(const json::Node& args, std::string_view name, std::uint32_t absent, std::uint32_t max);
// A JSON boolean; anything else is true.
bool flag_argument(const json::Node& args, std::string_view name);

// Local midnight of the named day in epoch ms (the earlier instant when midnight occurs
// twice); none when not given or when that midnight does not exist in the local zone; the
// "{name} must be a date like 2026-11-03." text when the text is not a real YYYY-MM-DD day.
Result<std::optional<std::int64_t>> read_date_argument(const json::Node& args, std::string_view name);
inline constexpr std::int64_t kDayMs = 86'400'000;

// "2026-11-03 09:30 +01:00" in the local zone; "" when the instant has no calendar date.
std::string format_local_time(std::int64_t epoch_ms);

// The notes store of the data folder on a read-only connection of this thread alone.
Result<std::unique_ptr<notetaker::store::NoteStore>> open_notes_db(const std::filesystem::path& data_dir);

// Whole minutes, halves rounding up.
inline std::int64_t whole_minutes(std::int64_t duration_ms) {
  return duration_ms > INT64_MAX - 30000 ? duration_ms / 60000 : (duration_ms + 30000) / 60000;
}

// An array of texts.
json::Node text_array(const std::vector<std::string>& texts);
json::Node optional_text(const std::optional<std::string>& text);

}  // namespace orvak::mcp
