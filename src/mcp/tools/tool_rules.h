#pragma once
// What every tool shares: its outcome, how arguments are read and clamped, how dates become
// bounds, how instants are written as local time and how the notes database is opened.

#include <chrono>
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
#include "utils/sqlite/sqlite.h"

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

// All database work of one tool call together may run this long; a query still running then
// is stopped and the call fails saying so, so that no answer waits much longer whatever the
// databases hold.
inline constexpr std::chrono::milliseconds kToolTimeLimit{4000};

// How a tool opens a database of the data folder: read-only, leaving every file there as it
// is (the desktop application may be writing them), on this thread alone, with the call's
// time limit starting now.
utils::sqlite::OpenOptions reader_options();

// Longest texts a tool answer carries for one field; a longer one is cut (at a character
// boundary) and says so at its end, so that outside data cannot make one answer huge.
inline constexpr std::size_t kNameBytes = 500;       // ids, people, folder names
inline constexpr std::size_t kTitleBytes = 2'000;    // titles, notices, search matches
inline constexpr std::size_t kTextBytes = 60'000;    // summaries
// A transcript line longer than a page still comes alone on its page; only far beyond that
// is it cut.
inline constexpr std::size_t kLineBytes = 256u << 10;
inline constexpr std::size_t kDictationBytes = 20'000;
inline constexpr std::size_t kMaxPeople = 50;        // attendees listed per note
std::string cut_text(std::string_view text, std::size_t max_bytes);
// A link is never cut, since a cut link opens nothing: one longer than kLinkBytes is left out
// (none) whole.
inline constexpr std::size_t kLinkBytes = 2'048;
std::optional<std::string> whole_link(const std::optional<std::string>& link);
// The attendee texts, each cut, and at most kMaxPeople of them; a last item counts the rest.
json::Node people_array(const std::vector<std::string>& people);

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
