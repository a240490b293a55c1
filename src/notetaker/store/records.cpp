/*
 * Turns the store's records into compact JSON text and reads two things back: a notes query and a
 * stored attendee list. Writing goes through small builders that return a JSON value, so that
 * lists and pages can nest them, and ends in one shared dump. A query is parsed by the strict
 * reader, checked for repeated keys, spread over ten slots in field order, then decoded slot by
 * slot up to the first error. The name tables serve both directions, and failures come back as
 * results with a message naming the field where one is at fault.
 */
#include "notetaker/store/records.h"

#include <array>
#include <limits>
#include <charconv>

#include <nlohmann/json.hpp>

#include "utils/strict_json.h"

namespace orvak::notetaker::store {
namespace {

using Json = nlohmann::ordered_json;

// The position in each table is the numeric value of the matching enumerator in records.h. Writing
// indexes the table by the enum and query reading casts a found index back to it, so a reordering
// or an insertion must be made in both places.
constexpr std::array<std::string_view, 4> kStatus = {"recording", "processing", "ready", "failed"};
constexpr std::array<std::string_view, 3> kSource = {"orvak", "wispr", "file"};
constexpr std::array<std::string_view, 4> kSort = {"newest", "oldest", "longest", "title"};

// An empty string stays "" in the output; only an absent value becomes null.
Json optional(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json strings(const std::vector<std::string>& items) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

Json segment_json(const TranscriptSegment& s) {
  // The ordered JSON type keeps keys in the order they are first assigned, so the order of these
  // statements is the order in the text.
  Json j = Json::object();
  j["speaker"] = s.speaker;
  j["start_ms"] = s.start_ms;
  j["end_ms"] = s.end_ms;
  j["text"] = s.text;
  return j;
}

Json segments_json(const std::vector<TranscriptSegment>& segments) {
  Json out = Json::array();
  for (const auto& s : segments) out.push_back(segment_json(s));
  return out;
}

// id, title, started_at, duration_ms and status: the head of every meeting record.
template <class Row>
Json head_json(const Row& r) {
  // Callers add their own members to the returned object, which keeps these five keys in front.
  Json j = Json::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["started_at"] = r.started_at;
  j["duration_ms"] = r.duration_ms;
  j["status"] = status_text(r.status);
  return j;
}

Json summary_json(const MeetingSummary& m) {
  Json j = head_json(m);
  j["has_summary"] = m.has_summary;
  j["attendees"] = strings(m.attendees);
  return j;
}

Json row_json(const NoteRow& r) {
  Json j = head_json(r);
  j["has_summary"] = r.has_summary;
  j["attendees"] = strings(r.attendees);
  j["folder_id"] = optional(r.folder_id);
  j["source"] = source_text(r.source);
  j["snippet"] = optional(r.snippet);
  return j;
}

Json folder_json(const Folder& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["count"] = f.count;
  return j;
}

Json person_json(const Person& p) {
  Json j = Json::object();
  j["key"] = p.key;
  j["name"] = p.name;
  j["count"] = p.count;
  return j;
}

// An indent of -1 gives one line without spaces. The replace handler puts U+FFFD in place of
// invalid UTF-8, where the library's default would throw out of every to_json.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// NoteQuery reading, over the strict reader: it keeps a member given twice (which is refused
// here; a plain parser would keep the last one silently) and integers as their literal text.

using Node = utils::strict_json::Node;
using Kind = utils::strict_json::Kind;

const char* type_name(const Node& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Float: return "a number with a fraction";
    case Kind::Int: return "an integer";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  // Reached only by a kind outside the cases above; the switch has no default.
  return "a value";
}

// Names the kind of value found, not its content: a string given for `limit` yields "invalid value
// for `limit`: a string, expected an unsigned 32-bit integer".
Failure<std::string> wrong(std::string_view field, const Node& v, std::string_view expected) {
  return fail("invalid value for `" + std::string(field) + "`: " + type_name(v) + ", expected " +
              std::string(expected));
}

// The first key that an object anywhere in `v` holds twice, in reading order.
const std::string* first_repeated_key(const Node& v) {
  // An object's own keys are compared pairwise before its members are entered. The result points
  // into the tree, so it is valid only as long as the parsed document lives.
  if (v.kind == Kind::Object) {
    for (std::size_t k = 0; k < v.keys.size(); ++k)
      for (std::size_t e = 0; e < k; ++e)
        if (v.keys[e] == v.keys[k]) return &v.keys[k];
  }
  for (const auto& item : v.items)
    if (const auto* repeated = first_repeated_key(item)) return repeated;
  return nullptr;
}

// A member left out and a member given as null count as the same thing for the optional fields.
bool absent(const Node* v) { return !v || v->kind == Kind::Null; }

Result<std::optional<std::string>> opt_string(std::string_view field, const Node* v) {
  if (absent(v)) return std::optional<std::string>();
  if (v->kind != Kind::String) return wrong(field, *v, "a string or null");
  return std::optional<std::string>(v->text);
}

template <std::size_t N>
Result<std::size_t> enum_index(std::string_view field, const Node& v, const std::array<std::string_view, N>& names) {
  std::string expected = "one of";
  // Built before the kind check because both errors below quote it, for instance "one of `orvak`,
  // `wispr`, `file`". Matching is exact, including case.
  for (std::size_t i = 0; i < N; ++i) expected += std::string(i ? ", " : " ") + "`" + std::string(names[i]) + "`";
  if (v.kind != Kind::String) return wrong(field, v, expected);
  for (std::size_t i = 0; i < N; ++i)
    if (v.text == names[i]) return i;
  return fail("unknown variant `" + v.text + "` for `" + std::string(field) + "`, expected " + expected);
}

Result<std::optional<std::int64_t>> opt_i64(std::string_view field, const Node* v) {
  if (absent(v)) return std::optional<std::int64_t>();
  if (v->kind != Kind::Int) return wrong(field, *v, "an integer or null");
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), value);
  // The end check makes sure the whole literal was used, and the error code catches overflow:
  // 9223372036854775808 is one past the largest value and is refused, not clamped.
  if (ec != std::errc() || end != v->text.data() + v->text.size())
    return fail("invalid value for `" + std::string(field) + "`: " + v->text + " is out of the signed 64-bit range");
  return std::optional<std::int64_t>(value);
}

Result<std::uint32_t> req_u32(std::string_view field, const Node* v) {
  if (!v) return fail("missing field `" + std::string(field) + "`");
  // Unlike the optional readers, an explicit null is an error here: it is present but not an
  // integer.
  if (v->kind != Kind::Int) return wrong(field, *v, "an unsigned 32-bit integer");
  // The unsigned from_chars takes no minus sign, so a negative number would otherwise be reported
  // as out of range. This also refuses -0.
  if (!v->text.empty() && v->text[0] == '-')
    return fail("invalid value for `" + std::string(field) + "`: " + v->text + ", expected an unsigned 32-bit integer");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), value);
  // Parsing into 64 bits first lets 4294967296 be read and then refused by the comparison with
  // 4294967295; a number too large even for 64 bits sets the error code.
  if (ec != std::errc() || end != v->text.data() + v->text.size() || value > std::numeric_limits<std::uint32_t>::max())
    return fail("invalid value for `" + std::string(field) + "`: " + v->text + " is out of the unsigned 32-bit range");
  return static_cast<std::uint32_t>(value);
}

// This order is shared by the slot numbers in decode_query, by the positional array form and by
// the key order that to_json writes for a query. A new field has to be added to all of them, along
// with the array sizes and the "10 values" message.
constexpr std::array<std::string_view, 10> kQueryFields = {"search", "folder", "person", "has_summary", "source",
                                                          "date_from", "date_to", "sort", "limit", "offset"};

Result<NoteQuery> decode_query(const std::array<const Node*, 10>& f) {
  NoteQuery q;
  auto search = opt_string("search", f[0]);
  if (!search) return fail(search.error());
  q.search = std::move(*search);
  auto folder = opt_string("folder", f[1]);
  if (!folder) return fail(folder.error());
  q.folder = std::move(*folder);
  auto person = opt_string("person", f[2]);
  if (!person) return fail(person.error());
  q.person = std::move(*person);
  if (!absent(f[3])) {
    if (f[3]->kind != Kind::Bool) return wrong("has_summary", *f[3], "a boolean or null");
    q.has_summary = f[3]->boolean;
  }
  if (!absent(f[4])) {
    auto i = enum_index("source", *f[4], kSource);
    if (!i) return fail(i.error());
    q.source = static_cast<NoteSource>(*i);
  }
  auto from = opt_i64("date_from", f[5]);
  if (!from) return fail(from.error());
  q.date_from = *from;
  auto to = opt_i64("date_to", f[6]);
  if (!to) return fail(to.error());
  q.date_to = *to;
  // Only a missing member is caught here, before the pointer is dereferenced; a null `sort` goes
  // on to enum_index, which refuses it as not a string.
  if (!f[7]) return fail("missing field `sort`");
  auto sort = enum_index("sort", *f[7], kSort);
  if (!sort) return fail(sort.error());
  q.sort = static_cast<NoteSort>(*sort);
  auto limit = req_u32("limit", f[8]);
  if (!limit) return fail(limit.error());
  q.limit = *limit;
  auto offset = req_u32("offset", f[9]);
  if (!offset) return fail(offset.error());
  q.offset = *offset;
  return q;
}

}  // namespace

// The index is not checked, so these three need a declared enumerator. Text from the database goes
// through the functions below, which yield nothing else.
std::string_view status_text(MeetingStatus status) { return kStatus[static_cast<std::size_t>(status)]; }
std::string_view source_text(NoteSource source) { return kSource[static_cast<std::size_t>(source)]; }
std::string_view sort_text(NoteSort sort) { return kSort[static_cast<std::size_t>(sort)]; }

MeetingStatus status_from_stored(std::string_view text) {
  if (text == "recording") return MeetingStatus::recording;
  if (text == "processing") return MeetingStatus::processing;
  if (text == "ready") return MeetingStatus::ready;
  // The text "failed" needs no test of its own, since it takes the same way out as an unknown one.
  return MeetingStatus::failed;
}

NoteSource source_from_stored(std::string_view text) {
  if (text == "file") return NoteSource::file;
  if (text == "wispr") return NoteSource::wispr;
  return NoteSource::orvak;
}

std::string to_json(const TranscriptSegment& segment) { return dump(segment_json(segment)); }
std::string to_json(const std::vector<TranscriptSegment>& segments) { return dump(segments_json(segments)); }
std::string to_json(const MeetingSummary& meeting) { return dump(summary_json(meeting)); }

std::string to_json(const std::vector<MeetingSummary>& meetings) {
  Json out = Json::array();
  for (const auto& m : meetings) out.push_back(summary_json(m));
  return dump(out);
}

std::string to_json(const MeetingDetail& m) {
  Json j = head_json(m);
  j["error"] = optional(m.error);
  j["notice"] = optional(m.notice);
  j["join_url"] = optional(m.join_url);
  j["attendees"] = strings(m.attendees);
  j["summary"] = optional(m.summary);
  // Written next to the summary although the struct declares it last; the JSON order is set here.
  j["summary_error"] = optional(m.summary_error);
  j["segments"] = segments_json(m.segments);
  j["folder_id"] = optional(m.folder_id);
  j["source"] = source_text(m.source);
  return dump(j);
}

std::string to_json(const NoteQuery& q) {
  Json j = Json::object();
  j["search"] = optional(q.search);
  j["folder"] = optional(q.folder);
  j["person"] = optional(q.person);
  // The test is for presence, so a filter set to false is written as false and only an unset one
  // as null.
  j["has_summary"] = q.has_summary ? Json(*q.has_summary) : Json(nullptr);
  j["source"] = q.source ? Json(source_text(*q.source)) : Json(nullptr);
  j["date_from"] = q.date_from ? Json(*q.date_from) : Json(nullptr);
  j["date_to"] = q.date_to ? Json(*q.date_to) : Json(nullptr);
  j["sort"] = sort_text(q.sort);
  j["limit"] = q.limit;
  j["offset"] = q.offset;
  return dump(j);
}

std::string to_json(const NoteRow& row) { return dump(row_json(row)); }

std::string to_json(const NotePage& page) {
  Json j = Json::object();
  Json rows = Json::array();
  for (const auto& r : page.rows) rows.push_back(row_json(r));
  j["rows"] = std::move(rows);
  j["total"] = page.total;
  return dump(j);
}

std::string to_json(const Folder& folder) { return dump(folder_json(folder)); }

std::string to_json(const FolderList& list) {
  Json j = Json::object();
  j["total"] = list.total;
  Json folders = Json::array();
  for (const auto& f : list.folders) folders.push_back(folder_json(f));
  j["folders"] = std::move(folders);
  return dump(j);
}

std::string to_json(const Person& person) { return dump(person_json(person)); }

std::string to_json(const std::vector<Person>& people) {
  Json out = Json::array();
  for (const auto& p : people) out.push_back(person_json(p));
  return dump(out);
}

Result<NoteQuery> note_query_from_json(std::string_view json) {
  auto parsed = utils::strict_json::parse(json);
  if (!parsed)
    return fail("parse error: " + parsed.error().message + utils::strict_json::position_suffix(json, parsed.error().offset));
  const Node& doc = *parsed;
  // Runs before any slot is filled and covers nested objects too, so a repeat inside an otherwise
  // ignored member still fails the query.
  if (const auto* repeated = first_repeated_key(doc)) return fail("duplicate field `" + *repeated + "`");
  // Slots start as null pointers, which decode_query reads as missing members. The filled ones
  // point into `parsed`, which stays alive until decoding has copied the values out.
  std::array<const Node*, 10> fields{};
  if (doc.kind == Kind::Object) {
    for (std::size_t k = 0; k < doc.keys.size(); ++k) {
      for (std::size_t i = 0; i < kQueryFields.size(); ++i) {
        if (doc.keys[k] == kQueryFields[i]) fields[i] = &doc.items[k];
      }
    }
  } else if (doc.kind == Kind::Array) {
    if (doc.items.size() != kQueryFields.size())
      return fail("invalid length " + std::to_string(doc.items.size()) + ", expected an array of 10 values");
    // Every slot is filled in this form, so an unset optional filter must be given as null in its
    // place.
    for (std::size_t i = 0; i < kQueryFields.size(); ++i) fields[i] = &doc.items[i];
  } else {
    return fail(std::string("invalid type: ") + type_name(doc) + ", expected a NoteQuery object");
  }
  return decode_query(fields);
}

Result<std::vector<std::string>> parse_attendees(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!doc.is_array()) return fail(std::string("attendees are not a JSON array"));
  std::vector<std::string> out;
  out.reserve(doc.size());
  for (const auto& v : doc) {
    // One element of another type fails the whole list, with no partial result. An empty array is
    // valid and gives an empty list, while empty text is already a parse error above.
    if (!v.is_string()) return fail(std::string("an attendee is not a string"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace orvak::notetaker::store
