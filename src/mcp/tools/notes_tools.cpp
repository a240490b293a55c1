// The four tools over the notes store: search_notes, get_note, list_people, list_folders.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "mcp/tools/tools.h"
#include "notetaker/store/people.h"
#include "notetaker/store/search_text.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::mcp {
namespace {

namespace store = notetaker::store;
using json::Node;

// A transcript page holds at most this many bytes, unless its first line alone is longer.
constexpr std::size_t kPageBytes = 60'000;

// The `person` argument as a person key of the store: the exact key, else the first key (most
// notes first) that contains it; none when nobody matches.
Result<std::optional<std::string>> resolve_person(store::NoteStore& notes, const std::string& person) {
  // Text that yields no person key counts as nobody found, not as an error.
  auto parsed = store::parse_person(person);
  if (!parsed) return std::optional<std::string>();
  auto people = notes.people();
  if (!people) return fail(people.error());
  const std::string& key = parsed->first;
  // The exact pass runs over the whole list before the substring pass starts. With the keys
  // "joanna" and "anna" in that order, a search for "anna" therefore gives "anna", although
  // "joanna" contains it and comes first.
  for (const auto& p : *people)
    if (p.key == key) return std::optional<std::string>(p.key);
  for (const auto& p : *people)
    if (p.key.find(key) != std::string::npos) return std::optional<std::string>(p.key);
  return std::optional<std::string>();
}

// A successful answer with no notes and a hint, so that an unmatched name does not look like a
// failed call.
Node nobody_answer(const std::string& person) {
  return json::object({{"note", json::string(fmt::format("Nobody called \"{}\" appears in a note. Try list_people.", person))},
                       {"notes", json::array()},
                       {"total", json::integer(0)}});
}

// The snippet's hit marks (U+0002 before, U+0003 after) as Markdown bold.
std::string bold_hits(const std::string& snippet) {
  std::string out;
  // Each mark grows from one byte to two, so the eight spare bytes cover four marked hits; more
  // only cost a reallocation. Going byte by byte cannot split a character, since neither mark
  // value occurs inside a multi-byte UTF-8 sequence.
  out.reserve(snippet.size() + 8);
  for (char c : snippet) {
    if (c == '\x02' || c == '\x03')
      out += "**";
    else
      out += c;
  }
  return out;
}

// One row of the search answer. A row without a snippet gets a null `match`. The marks become bold
// before the cut, so the byte limit counts the text as it is sent.
Node note_object(const store::NoteRow& row) {
  return json::object({{"has_summary", json::boolean(row.has_summary)},
                       {"id", json::string(cut_text(row.id, kNameBytes))},
                       {"match", row.snippet ? json::string(cut_text(bold_hits(*row.snippet), kTitleBytes)) : json::null()},
                       {"minutes", json::integer(whole_minutes(row.duration_ms))},
                       {"people", people_array(row.attendees)},
                       {"source", json::string(std::string(store::source_text(row.source)))},
                       {"started", json::string(format_local_time(row.started_at))},
                       {"title", json::string(cut_text(row.title, kTitleBytes))}});
}

// Keeps none apart from an empty text: none ends up as JSON null through optional_text, an empty
// text as an empty string.
std::optional<std::string> cut_optional(const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return std::nullopt;
  return cut_text(*text, max_bytes);
}

// Only these two exact spellings are replaced; any other stored label is shown as it is.
std::string speaker_label(const std::string& stored) {
  if (stored == "me") return "Me";
  if (stored == "them") return "Them";
  return stored;
}

std::string transcript_line(const store::TranscriptSegment& segment) {
  // A negative start is shown as 00:00; dividing it would put minus signs into the stamp.
  const std::int64_t start = segment.start_ms < 0 ? 0 : segment.start_ms;
  // Minutes are not carried over into hours, and two digits are only the least width: 3,725,000 ms
  // gives [62:05], and 100 minutes give [100:00].
  return fmt::format("[{:02}:{:02}] {}: {}\n", start / 60000, start / 1000 % 60,
                     cut_text(speaker_label(segment.speaker), kNameBytes),
                     cut_text(utils::trim_unicode_whitespace(segment.text), kLineBytes));
}

// `cut` is an index into all segments of the note, not into this page, so it can serve directly as
// the next call's `from_line`. None means that the page reaches the end of the transcript.
struct TranscriptPage {
  std::string text;
  std::optional<std::size_t> cut;  // the first segment left out
};

// Collects whole lines from segment `from` on. A `from` at or past the end gives an empty page
// without a cut, so a caller that counts too far gets an empty transcript, not an error.
TranscriptPage transcript_page(const std::vector<store::TranscriptSegment>& segments, std::size_t from) {
  TranscriptPage page;
  for (std::size_t i = from; i < segments.size(); ++i) {
    std::string line = transcript_line(segments[i]);
    // The first line is taken whatever its size, so a page that is cut has moved on by at least
    // one segment and following `from_line` cannot loop on the same place. With 59,990 bytes held,
    // a line of 20 would make 60,010, so it is left to open the next page.
    if (!page.text.empty() && page.text.size() + line.size() > kPageBytes) {
      page.cut = i;
      break;
    }
    page.text += line;
  }
  return page;
}

}  // namespace

// Reads and checks the arguments, resolves the person to a store key, and only then runs a single
// query. The store is opened first, so a missing database is reported before a bad argument.
ToolResult search_notes(const std::filesystem::path& data_dir, const Node& args) {
  auto notes = open_notes_db(data_dir);
  if (!notes) return fail(notes.error());
  auto query = text_argument(args, "query");
  // The store would search with the leading part alone; an assistant is told instead, so that
  // it does not take the answer for one to the whole query.
  if (query && store::bounded_search(*query).size() != query->size())
    return fail(fmt::format("The query is too long: search with at most {} words and {} bytes.", store::kMaxSearchWords,
                            store::kMaxSearchBytes));
  auto from = read_date_argument(args, "from");
  if (!from) return fail(from.error());
  auto to = read_date_argument(args, "to");
  if (!to) return fail(to.error());
  // The limit is 20 when not given and is held to 1 .. 100; the offset has no such upper bound,
  // and one that is missing or malformed starts at the first row.
  const std::uint32_t limit = clamped_count(args, "limit", 20, 100);
  const std::uint32_t offset = count_argument(args, "offset").value_or(0);

  std::optional<std::string> person_key;
  if (auto person = text_argument(args, "person")) {
    auto key = resolve_person(**notes, *person);
    if (!key) return fail(key.error());
    // The outer result tells of a store error, the inner none of an unmatched name. Without this
    // return `person_key` would stay empty, and the query would be the same as one with no person
    // given.
    if (!*key) return nobody_answer(*person);
    person_key = std::move(*key);
  }

  store::NoteQuery q;
  q.search = std::move(query);
  q.person = std::move(person_key);
  q.date_from = *from;
  // `to` names a whole day, so the bound moves on from its midnight: for 2026-11-03 it becomes 24
  // hours after that day began. A bound left at midnight would shut out notes started later that
  // day.
  if (*to) q.date_to = **to + kDayMs;
  q.sort = store::NoteSort::newest;
  q.limit = limit;
  q.offset = offset;
  auto page = (*notes)->query_notes(q);
  if (!page) return fail(page.error());

  std::vector<Node> rows;
  rows.reserve(page->rows.size());
  for (const auto& row : page->rows) rows.push_back(note_object(row));
  return json::object({{"notes", json::array(std::move(rows))},
                       {"offset", json::integer(offset)},
                       {"total", json::integer(page->total)}});
}

// The id is checked before the database is opened, so a call without one fails with the hint
// whatever the state of the store.
ToolResult get_note(const std::filesystem::path& data_dir, const Node& args) {
  auto id = text_argument(args, "id");
  if (!id) return fail("get_note needs an id from search_notes.");
  auto notes = open_notes_db(data_dir);
  if (!notes) return fail(notes.error());
  auto found = (*notes)->get_meeting(*id);
  if (!found) return fail(found.error());
  // A lookup that failed was answered just above with the store's error; here the lookup worked
  // but found nothing.
  if (!*found) return fail(fmt::format("No note with id {}.", *id));
  // Refers into `found`, which must therefore stay alive and unmoved until the answer is built.
  const store::MeetingDetail& note = **found;
  // The transcript is left out only for an explicit false, since flag_argument reads a missing or
  // non-boolean value as true.
  const bool include_transcript = flag_argument(args, "include_transcript");
  const std::uint32_t from_line = count_argument(args, "from_line").value_or(0);

  // `transcript_lines` counts all segments, even when the transcript is left out or starts further
  // on, so a caller can learn the size first and then choose a `from_line`.
  Node answer = json::object({{"id", json::string(cut_text(note.id, kNameBytes))},
                              {"join_url", optional_text(whole_link(note.join_url))},
                              {"minutes", json::integer(whole_minutes(note.duration_ms))},
                              {"notice", optional_text(cut_optional(note.notice, kTitleBytes))},
                              {"people", people_array(note.attendees)},
                              {"source", json::string(std::string(store::source_text(note.source)))},
                              {"started", json::string(format_local_time(note.started_at))},
                              {"status", json::string(std::string(store::status_text(note.status)))},
                              {"summary", optional_text(cut_optional(note.summary, kTextBytes))},
                              {"title", json::string(cut_text(note.title, kTitleBytes))},
                              {"transcript_lines", json::integer(static_cast<std::int64_t>(note.segments.size()))}});
  if (include_transcript) {
    TranscriptPage page = transcript_page(note.segments, from_line);
    json::set_member(answer, "transcript", json::string(std::move(page.text)));
    // Lines are counted from zero: a cut at 120 of 300 means that segment 119 was the last one
    // sent and that the next call begins with 120.
    if (page.cut)
      json::set_member(answer, "more",
                       json::string(fmt::format("Transcript cut at line {} of {}. Call get_note again with "
                                                "from_line={} for the rest.",
                                                *page.cut, note.segments.size(), *page.cut)));
  }
  return answer;
}

ToolResult list_people(const std::filesystem::path& data_dir, const Node& args) {
  auto notes = open_notes_db(data_dir);
  if (!notes) return fail(notes.error());
  std::optional<std::string> filter;
  // Lowered because it is compared with the people's keys, not with the names shown in the answer.
  if (auto name = text_argument(args, "name")) filter = utils::unicode_text::to_lower(*name);
  auto people = (*notes)->people();
  if (!people) return fail(people.error());
  const std::uint32_t limit = clamped_count(args, "limit", 50, 500);
  std::vector<Node> out;
  for (const auto& p : *people) {
    // The limit counts matches, not people looked at, and since the list has those with the most
    // notes first, it is the people with fewer notes that drop out.
    if (out.size() >= limit) break;
    if (filter && p.key.find(*filter) == std::string::npos) continue;
    out.push_back(json::object({{"name", json::string(cut_text(p.name, kNameBytes))}, {"notes", json::integer(p.count)}}));
  }
  return json::object({{"people", json::array(std::move(out))}});
}

// Reads no argument. `all_notes` is the store's own total, not a sum of the folder counts, and it
// is given even when there are no folders.
ToolResult list_folders(const std::filesystem::path& data_dir, const Node&) {
  auto notes = open_notes_db(data_dir);
  if (!notes) return fail(notes.error());
  auto list = (*notes)->folders();
  if (!list) return fail(list.error());
  std::vector<Node> folders;
  for (const auto& f : list->folders)
    folders.push_back(json::object(
        {{"count", json::integer(f.count)}, {"id", json::string(cut_text(f.id, kNameBytes))},
         {"name", json::string(cut_text(f.name, kNameBytes))}}));
  return json::object({{"all_notes", json::integer(list->total)}, {"folders", json::array(std::move(folders))}});
}

}  // namespace orvak::mcp
