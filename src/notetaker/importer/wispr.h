#pragma once
// Copying the meetings of the Wispr Flow application (its read-only flow.sqlite and the ndjson
// files of each meeting) into the notes store, once each: a note "wispr-{id}" is passed over
// on every later import.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/store/note_store.h"
#include "utils/result.h"
#include "utils/sqlite/sqlite.h"
#include "utils/strict_json.h"

namespace orvak::notetaker::importer {

inline constexpr const char* kWisprMissing = "Wispr Flow isn't installed on this computer.";

struct WisprReport {
  std::uint32_t imported = 0;
  std::vector<std::string> failed;  // "title: reason"
};

// "$XDG_CONFIG_HOME/Wispr Flow" (else "~/.config/Wispr Flow") when its flow.sqlite is a file.
std::optional<std::filesystem::path> wispr_data_dir();
// flow.sqlite read-only through a "file:" URI ("%", "?", "#" escaped), else immutable.
Result<utils::sqlite::Connection> open_wispr_db(const std::filesystem::path& folder);
// The JSON objects of a file of lines; a missing or unreadable file gives none.
std::vector<utils::strict_json::Node> read_ndjson_objects(const std::filesystem::path& path);
void collect_speaker_names(std::map<std::string, std::string>& names, const utils::strict_json::Node& value);
std::vector<store::TranscriptSegment> parse_wispr_transcript(const std::vector<utils::strict_json::Node>& lines,
                                                             const std::map<std::string, std::string>& names);
std::optional<std::int64_t> parse_wispr_time_ms(std::string_view text);

// The new meetings stored (the caller announces the change), or why nothing could be read.
Result<WisprReport> import_from_wispr(store::NoteStore& store);
// How many meetings an import would add; none when Wispr Flow cannot be read.
std::optional<std::uint32_t> count_wispr_pending(store::NoteStore& store);

}  // namespace orvak::notetaker::importer
