#pragma once
// The notes store's records and enumerations, as the front end, the tray, the MCP server and
// the recording side exchange them. JSON forms are compact objects with snake_case keys in
// field order; optional fields are written as null, never left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::notetaker::store {

enum class MeetingStatus { recording, processing, ready, failed };
enum class NoteSource { orvak, wispr, file };
enum class NoteSort { newest, oldest, longest, title };

std::string_view status_text(MeetingStatus status);
std::string_view source_text(NoteSource source);
std::string_view sort_text(NoteSort sort);
// Stored texts read back leniently: an unknown status is `failed`, an unknown source `orvak`.
MeetingStatus status_from_stored(std::string_view text);
NoteSource source_from_stored(std::string_view text);

struct TranscriptSegment {
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  bool operator==(const TranscriptSegment&) const = default;
};

struct MeetingSummary {
  std::string id;
  std::string title;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  MeetingStatus status = MeetingStatus::failed;
  bool has_summary = false;
  std::vector<std::string> attendees;
};

struct MeetingDetail {
  std::string id;
  std::string title;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  MeetingStatus status = MeetingStatus::failed;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<std::string> join_url;
  std::vector<std::string> attendees;
  std::optional<std::string> summary;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> folder_id;
  NoteSource source = NoteSource::orvak;
  // Why the last summary could not be written (the notetaker's kind of failure), until one is.
  // Read by the notetaker's own command only: a reader of an older notes.db has no such column.
  std::optional<std::string> summary_error;
};

struct NoteQuery {
  std::optional<std::string> search = std::nullopt;
  std::optional<std::string> folder = std::nullopt;
  std::optional<std::string> person = std::nullopt;
  std::optional<bool> has_summary = std::nullopt;
  std::optional<NoteSource> source = std::nullopt;
  std::optional<std::int64_t> date_from = std::nullopt;
  std::optional<std::int64_t> date_to = std::nullopt;
  NoteSort sort = NoteSort::newest;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};

struct NoteRow {
  std::string id;
  std::string title;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  MeetingStatus status = MeetingStatus::failed;
  bool has_summary = false;
  std::vector<std::string> attendees;
  std::optional<std::string> folder_id;
  NoteSource source = NoteSource::orvak;
  std::optional<std::string> snippet;
};

struct NotePage {
  std::vector<NoteRow> rows;
  std::uint32_t total = 0;
};

struct Folder {
  std::string id;
  std::string name;
  std::uint32_t count = 0;
  bool operator==(const Folder&) const = default;
};

struct FolderList {
  std::uint32_t total = 0;
  std::vector<Folder> folders;
};

struct Person {
  std::string key;
  std::string name;
  std::uint32_t count = 0;
  bool operator==(const Person&) const = default;
};

// JSON texts of the records.
std::string to_json(const TranscriptSegment& segment);
std::string to_json(const std::vector<TranscriptSegment>& segments);
std::string to_json(const MeetingSummary& meeting);
std::string to_json(const std::vector<MeetingSummary>& meetings);
std::string to_json(const MeetingDetail& meeting);
std::string to_json(const NoteQuery& query);
std::string to_json(const NoteRow& row);
std::string to_json(const NotePage& page);
std::string to_json(const Folder& folder);
std::string to_json(const FolderList& list);
std::string to_json(const Person& person);
std::string to_json(const std::vector<Person>& people);

// Reads a NoteQuery from JSON text: an object (unknown members ignored, a member given twice
// is an error, `sort`, `limit` and `offset` required) or a positional array of exactly ten
// values in field order. Numbers must be integers within their field's range.
Result<NoteQuery> note_query_from_json(std::string_view json);

// The stored attendee list: a JSON array of strings and nothing else.
Result<std::vector<std::string>> parse_attendees(std::string_view text);

}  // namespace orvak::notetaker::store
