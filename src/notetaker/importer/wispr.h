#pragma once
// Copying the meetings of the Wispr Flow application (its read-only flow.sqlite and the ndjson
// files of each meeting) into the notes store, once each: a note "wispr-{id}" is passed over
// on every later import.

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Lines of a meeting's transcript that were not JSON objects, left out of its note.
struct WisprSkip {
  std::string title;
  std::uint32_t unreadable_lines = 0;
};

struct WisprReport {
  std::uint32_t imported = 0;
  std::vector<std::string> failed;  // "title: reason"
  std::vector<WisprSkip> skipped;   // one per imported meeting that left lines out
};

// "$XDG_CONFIG_HOME/Wispr Flow" (else "~/.config/Wispr Flow") when its flow.sqlite is a file.
std::optional<std::filesystem::path> wispr_data_dir();
// flow.sqlite read-only through a "file:" URI ("%", "?", "#" escaped), else immutable.
Result<utils::sqlite::Connection> open_wispr_db(const std::filesystem::path& folder);
// What one meeting's files may hold: a line of a file, and the text of a note (its transcript,
// and apart from it its summary with the user's notes). A meeting past one is not imported,
// and the import says which limit it passed; the files are read as streams, so that no more
// than one line and one note are held at a time whatever the files hold.
inline constexpr std::size_t kMaxWisprLineBytes = 1u << 20;
inline constexpr std::size_t kMaxWisprNoteBytes = 16u << 20;
inline constexpr std::size_t kMaxWisprSegments = 200'000;
// What one file of a meeting may hold whatever its lines say (lines without text, the speakers'
// file), so that the time an import takes stays bounded too.
inline constexpr std::size_t kMaxWisprFileLines = 1'000'000;
inline constexpr std::uint64_t kMaxWisprFileBytes = 64u << 20;

struct NdjsonFile {
  // False when the file is missing, unreadable or not UTF-8 text.
  bool readable = true;
  // Lines that were not a JSON object (not handed on).
  std::uint32_t unreadable_lines = 0;
};

// Hands each JSON object of a file of lines to `fn`, in order, reading the file as a stream.
// Not `readable` when the file is missing, unreadable or not UTF-8 text: it then counts as
// empty, and what was handed on must be dropped. A line over kMaxWisprLineBytes, a file over
// kMaxWisprFileBytes or kMaxWisprFileLines fails naming the limit, as does `fn`'s own failure.
Result<NdjsonFile> each_ndjson_object(const std::filesystem::path& path,
                                      const std::function<Status<>(utils::strict_json::Node&)>& fn);
// The JSON objects of a file of lines; a missing or unreadable file gives none.
std::vector<utils::strict_json::Node> read_ndjson_objects(const std::filesystem::path& path);

// The segments of a transcript file's lines, given one at a time; fails naming the per-note
// limit that a line passes.
class WisprTranscript {
public:
  explicit WisprTranscript(const std::map<std::string, std::string>& names) : names_(names) {}
  Status<> add(const utils::strict_json::Node& line);
  // The segments sorted by start, then end (ties keep their order).
  std::vector<store::TranscriptSegment> finish() &&;

private:
  const std::map<std::string, std::string>& names_;
  std::vector<store::TranscriptSegment> segments_;
  std::optional<std::int64_t> base_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
};
void collect_speaker_names(std::map<std::string, std::string>& names, const utils::strict_json::Node& value);
std::vector<store::TranscriptSegment> parse_wispr_transcript(const std::vector<utils::strict_json::Node>& lines,
                                                             const std::map<std::string, std::string>& names);
std::optional<std::int64_t> parse_wispr_time_ms(std::string_view text);

// The new meetings stored (the caller announces the change), or why nothing could be read.
Result<WisprReport> import_from_wispr(store::NoteStore& store);
// How many meetings an import would add; none when Wispr Flow cannot be read.
std::optional<std::uint32_t> count_wispr_pending(store::NoteStore& store);

}  // namespace orvak::notetaker::importer
