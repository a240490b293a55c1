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

// Lines of a file that were left out, by why: the import names them rather than dropping
// them without a word.
struct SkippedLines {
  std::uint32_t unreadable_time = 0;    // a cue whose times do not read
  std::uint32_t time_out_of_range = 0;  // a time more than 1,000,000 hours from the start
  std::uint32_t no_text = 0;            // a JSON transcript element that holds no text

  std::uint32_t total() const { return unreadable_time + time_out_of_range + no_text; }
  bool operator==(const SkippedLines&) const = default;
};

struct ImportedNote {
  std::string title;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> notes;
  std::int64_t duration_ms = 0;  // the greatest segment end, 0 without segments
  SkippedLines skipped;
};

// The largest file an import reads: the transcript of a whole day's meeting, with a timestamp
// on every word, fits a few times over.
inline constexpr std::uint64_t kMaxImportFileBytes = 16u << 20;

// The note, or the text the user is shown: "Orvak can't read .{ext} files yet", "No
// transcript or notes found", "the file is larger than 16 MiB, the most Orvak imports", or the
// reader's message.
Result<ImportedNote> parse_import_file(const std::string& path);
// The same without the last check: a note with nothing in it is returned too, with the lines
// that were left out, so that the caller can say why a file gave nothing.
Result<ImportedNote> read_import_file(const std::string& path);
// A note with no transcript and no notes but blanks, which fails its file with kNothingFound.
bool holds_nothing(const ImportedNote& note);
inline constexpr const char* kNothingFound = "No transcript or notes found";
// "00:01:02,500" -> 62500, "1:02" -> 62000; a bare number or an unreadable field gives none.
// A clock beyond the 64-bit range saturates at its limit (the readers refuse such times).
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);
// Trimmed and unstarred; the user's own labels become "me", the other side's "them".
std::string normalize_speaker(std::string_view label);

// The readers over the file's text (the byte-order marks already removed). A cue or element
// whose time is more than 1,000,000 hours from the start is left out and counted; the rest of
// the file is kept.
ImportedNote read_subtitles(std::string_view text, const std::string& file_title);
ImportedNote read_text_transcript(std::string_view text, const std::string& file_title);
Result<ImportedNote> read_json_transcript(std::string_view text, const std::string& file_title);

}  // namespace orvak::notetaker::importer
