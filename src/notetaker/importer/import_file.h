#pragma once
// Reading one exported transcript or notes file into a note: .vtt and .srt subtitles, .txt,
// .md and .markdown transcripts, and .json exports. Touches nothing but the one file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/store/records.h"
#include "utils/result.h"

namespace orvak::notetaker::importer {

using store::TranscriptSegment;

struct ImportedNote {
  std::string title;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> notes;
  std::int64_t duration_ms = 0;  // the greatest segment end, 0 without segments
};

// The largest file an import reads: the transcript of a whole day's meeting, with a timestamp
// on every word, fits a few times over.
inline constexpr std::uint64_t kMaxImportFileBytes = 16u << 20;

// The note, or the text the user is shown: "Orvak can't read .{ext} files yet", "No
// transcript or notes found", "the file is larger than 16 MiB, the most Orvak imports", or the
// reader's message.
Result<ImportedNote> parse_import_file(const std::string& path);
// "00:01:02,500" -> 62500, "1:02" -> 62000; a bare number or an unreadable field gives none.
// A clock beyond the 64-bit range saturates at its limit (the readers refuse such times).
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);
// Trimmed and unstarred; the user's own labels become "me", the other side's "them".
std::string normalize_speaker(std::string_view label);

// The readers over the file's text (the byte-order marks already removed). A cue or element
// time more than 1,000,000 hours from the start fails the whole file.
Result<ImportedNote> read_subtitles(std::string_view text, const std::string& file_title);
ImportedNote read_text_transcript(std::string_view text, const std::string& file_title);
Result<ImportedNote> read_json_transcript(std::string_view text, const std::string& file_title);

}  // namespace orvak::notetaker::importer
