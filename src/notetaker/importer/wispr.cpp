/*
 * Copies meetings out of another application's SQLite database and per-meeting ndjson files into
 * the notes store. An import has two phases: the rows are read, checked against the store and
 * bounded while the foreign database is open, then each row left is joined with its files and
 * stored before the next is taken up. Speaker names from the row's JSON columns go to the
 * transcript builder, which turns streamed lines into segments and sorts them at the end. A
 * meeting that fails is put in the report and the loop goes on, while a failure to open or step
 * the database ends the import.
 */
#include "notetaker/importer/wispr.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "notetaker/calendar/civil.h"
#include "notetaker/importer/read_helpers.h"
#include "notetaker/store/people.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace orvak::notetaker::importer {
namespace {

namespace sj = utils::strict_json;
using utils::sqlite::Connection;

using detail::member;
using detail::trim;

// A member of another kind reads as absent. When a key is given twice only the last one is looked
// at, so a last value that is not a string hides an earlier string.
const sj::Node* string_member(const sj::Node& object, std::string_view key) {
  const sj::Node* v = member(object, key);
  return v && v->kind == sj::Kind::String ? v : nullptr;
}

// A JSON integer that fits 64 bits; a fraction, an exponent or a larger value counts as absent.
std::optional<std::int64_t> json_integer(const sj::Node* v) {
  if (!v || v->kind != sj::Kind::Int) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(v->text.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end) return std::nullopt;
  return n;
}

// The value's compact JSON text, for a speaker id that is not a string (3 gives "3").
std::string compact(const sj::Node& v) {
  // Containers recurse and no blanks are written, so an object id keeps one spelling however it
  // was spaced in the file. Strings are quoted and escaped here; a string id is used without
  // quotes, which is why add() does not send it through this function.
  switch (v.kind) {
    case sj::Kind::Null: return "null";
    case sj::Kind::Bool: return v.boolean ? "true" : "false";
    case sj::Kind::Int:
    case sj::Kind::Float: return v.text;
    case sj::Kind::String: {
      std::string out;
      utils::append_json_quoted(out, v.text);
      return out;
    }
    case sj::Kind::Array:
    case sj::Kind::Object: {
      const bool object = v.kind == sj::Kind::Object;
      std::string out = object ? "{" : "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        if (object) {
          // keys and items run in parallel: keys[i] names items[i].
          utils::append_json_quoted(out, v.keys[i]);
          out += ':';
        }
        out += compact(v.items[i]);
      }
      return out + (object ? "}" : "]");
    }
  }
  return "";
}

// Reads exactly n digits from position `at`, so "05" gives 5 and "5:" fails. On failure `out` may
// hold a partial number and must not be used. The callers ask for four digits at most, which an
// int holds.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// One row of kSelect as the database gives it: the JSON columns are still unparsed text, and
// read_meeting interprets them later.
struct Statement {
  std::string id;
  std::string title;
  std::optional<std::string> created_at;
  // In milliseconds, like recorded_ms: the meeting's start is worked out as this less recorded_ms.
  std::optional<std::int64_t> ended_at;
  std::optional<std::int64_t> recorded_ms;
  std::optional<std::string> summary;
  std::optional<std::string> notes;
  std::optional<std::string> participants;
  std::optional<std::string> assignments;
  std::optional<std::string> speaker_map;
  // Why the meeting is not imported, when a column passes its limit (its texts are dropped).
  std::optional<std::string> refused;
};

// A row's texts within the limits of a meeting; one past them is refused and its texts dropped
// at once, so that the rows held until their files are read stay small.
void bound_row(Statement& r) {
  // The two are measured together because summary_of joins them into one text: 10 MiB of summary
  // with 7 MiB of notes is refused, though either alone would fit.
  const std::size_t notes = (r.summary ? r.summary->size() : 0) + (r.notes ? r.notes->size() : 0);
  if (notes > kMaxWisprNoteBytes)
    r.refused = fmt::format("its summary and notes are larger than {} MiB", kMaxWisprNoteBytes >> 20);
  for (const auto* column : {&r.participants, &r.assignments, &r.speaker_map})
    if (!r.refused && *column && (*column)->size() > kMaxWisprLineBytes)
      r.refused = fmt::format("its list of people or speakers is longer than {} MiB", kMaxWisprLineBytes >> 20);
  // The id and title stay, since the failure is later reported under the title.
  if (r.refused) r.summary = r.notes = r.participants = r.assignments = r.speaker_map = std::nullopt;
}

// A meeting ready for the store: names resolved, the user's segments labelled "me", and the times
// in milliseconds.
struct WisprMeeting {
  std::uint32_t unreadable_lines = 0;
  std::string source_id;
  std::string title;
  std::vector<std::string> attendees;
  std::vector<store::TranscriptSegment> segments;
  std::optional<std::string> summary;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
};

// read_row takes these columns by position, 0 to 9, so a column added or moved here must be
// changed there too.
constexpr const char* kSelect =
    "SELECT id, title, createdAt, endedAt, recordedMs, summary, notes,\n"
    "                participantNames, speakerAssignments, speakerMap\n"
    "         FROM Meetings WHERE isDeleted = 0 AND isTourDemo = 0\n"
    "         ORDER BY createdAt";

Result<Statement> read_row(const utils::sqlite::Statement& s) {
  Statement r;
  auto id = s.text(0);
  if (!id) return fail(id.error());
  r.id = std::move(*id);
  auto title = s.text(1);
  if (!title) return fail(title.error());
  r.title = std::move(*title);
  auto text_at = [&](int c, std::optional<std::string>& out) -> Status<> {
    auto v = s.optional_text(c);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return done;
  };
  auto int_at = [&](int c, std::optional<std::int64_t>& out) -> Status<> {
    auto v = s.optional_integer(c);
    if (!v) return fail(v.error());
    out = *v;
    return done;
  };
  // The braced list is built in full before the loop starts, so all eight reads run, left to
  // right, and the first failure among them is the one returned.
  for (auto st : {text_at(2, r.created_at), int_at(3, r.ended_at), int_at(4, r.recorded_ms), text_at(5, r.summary),
                  text_at(6, r.notes), text_at(7, r.participants), text_at(8, r.assignments), text_at(9, r.speaker_map)})
    if (!st) return fail(st.error());
  return r;
}

// The meeting's files lie in a folder named by its id, an id from a foreign database: one that
// names no single folder ("", ".", "..", a separator) has no files.
std::optional<std::filesystem::path> meeting_folder(const std::filesystem::path& wispr, const std::string& id) {
  if (!utils::is_safe_path_component(id)) return std::nullopt;
  return wispr / "meetings" / id;
}

// What a line says of the user's own participant: nothing, or the self name it gives (none
// when the line names no name).
std::optional<std::optional<std::string>> self_of(const sj::Node& line) {
  // The outer optional says whether the line decides anything, the inner one what it decides. A
  // participant with "self" true and the name "Ann" gives "Ann"; with "self" true and no name it
  // gives a decision that holds no name; with "self" false it gives no decision.
  const sj::Node* p = member(line, "participant");
  if (!p || p->kind != sj::Kind::Object || p->keys.empty()) return std::nullopt;
  const sj::Node* is_self = member(*p, "self");
  if (!is_self || is_self->kind != sj::Kind::Bool || !is_self->boolean) return std::nullopt;
  const sj::Node* n = string_member(*p, "name");
  // The inner optional is built explicitly, as a bare nullopt would empty the outer one and turn
  // "self without a name" into "says nothing".
  return std::optional<std::string>(n ? std::optional<std::string>(n->text) : std::nullopt);
}

struct MeetingFiles {
  std::vector<store::TranscriptSegment> segments;
  // None both when no line named the user's participant and when the deciding line gave no name.
  std::optional<std::string> self;
  std::uint32_t unreadable_lines = 0;  // of the transcript's file
};

// The transcript ("refined.ndjson", else "live.ndjson") and the self name (the last line that
// names the user's participant, over "speakers.observations.ndjson", "live.ndjson" and
// "refined.ndjson" in that order, decides), each file read once; a file that cannot be read as
// text counts as empty.
Result<MeetingFiles> read_meeting_files(const std::optional<std::filesystem::path>& folder,
                                        const std::map<std::string, std::string>& names) {
  MeetingFiles out;
  // Having no folder is not a failure: the meeting can still be imported with its summary and no
  // segments.
  if (!folder) return out;
  // The decision of each file, the later file's first.
  std::optional<std::optional<std::string>> decided[3];
  const char* files[] = {"refined.ndjson", "live.ndjson", "speakers.observations.ndjson"};
  for (int f = 0; f < 3; ++f) {
    // The live file serves as the transcript only when the refined one gave no segments, whether
    // it was missing, unreadable or held no text. It is read in either case, for the self name.
    const bool transcript_here = f == 0 || (f == 1 && out.segments.empty());
    // A fresh builder for each file, so that the base time, line count and size limits do not
    // carry over from one file to the next.
    WisprTranscript transcript(names);
    // Kept apart from `decided` until the file has been read to its end, because a file found
    // unreadable halfway must leave no decision behind.
    std::optional<std::optional<std::string>> in_file;
    auto read = each_ndjson_object(*folder / files[f], [&](sj::Node& line) -> Status<> {
      if (auto self = self_of(line)) in_file = std::move(*self);
      return transcript_here ? transcript.add(line) : done;
    });
    // A passed limit fails the whole meeting, even in the speakers' file, which gives no segments.
    if (!read) return fail(read.error());
    if (!read->readable) continue;
    decided[f] = std::move(in_file);
    if (transcript_here) {
      out.segments = std::move(transcript).finish();
      out.unreadable_lines = read->unreadable_lines;
    }
  }
  // The first file with a decision wins even when that decision holds no name, so a nameless self
  // in the refined file outranks a name in the live one.
  for (auto& d : decided)
    if (d) {
      out.self = std::move(*d);
      break;
    }
  return out;
}

// Blank texts count as absent. Notes go under their own heading, after the summary if there is
// one; with neither the result is none, not an empty string.
std::optional<std::string> summary_of(const Statement& r) {
  std::optional<std::string> s;
  if (r.summary) {
    std::string t = trim(*r.summary);
    if (!t.empty()) s = std::move(t);
  }
  const std::string n = r.notes ? trim(*r.notes) : std::string();
  if (n.empty()) return s;
  if (!s) return "## Your notes\n\n" + n;
  return *s + "\n\n## Your notes\n\n" + n;
}

Result<WisprMeeting> read_meeting(const std::filesystem::path& wispr, const Statement& r) {
  if (r.refused) return fail(*r.refused);
  // The assignments column goes first because collect_speaker_names keeps a name already found, so
  // the speaker map only fills in ids still unnamed. A column that does not parse gives no names
  // and does not fail the meeting.
  std::map<std::string, std::string> names;
  if (r.assignments)
    if (auto v = sj::parse(*r.assignments)) collect_speaker_names(names, *v);
  if (r.speaker_map)
    if (auto v = sj::parse(*r.speaker_map))
      if (const sj::Node* a = member(*v, "assignments")) collect_speaker_names(names, *a);
  const auto folder = meeting_folder(wispr, r.id);
  auto files = read_meeting_files(folder, names);
  if (!files) return fail(files.error());
  const auto& self = files->self;
  WisprMeeting m;
  m.source_id = r.id;
  m.segments = std::move(files->segments);
  m.unreadable_lines = files->unreadable_lines;
  // This runs after the builder has turned ids into names, since it compares names exactly: with
  // self "Ann", segments spoken by "Ann" become "me". Without a self name the labels stay as they
  // are.
  if (self)
    for (auto& s : m.segments)
      if (s.speaker == *self) s.speaker = "me";
  // With both values positive the start is the end less the recorded length: 1,000,000 and 60,000
  // give 940,000. Otherwise the creation time is used, or 0 when it is absent or does not parse.
  if (r.ended_at && r.recorded_ms && *r.ended_at > 0 && *r.recorded_ms > 0) m.started_at = *r.ended_at - *r.recorded_ms;
  else m.started_at = r.created_at ? parse_wispr_time_ms(*r.created_at).value_or(0) : 0;
  if (r.recorded_ms && *r.recorded_ms > 0) {
    m.duration_ms = *r.recorded_ms;
  } else {
    // Without a recorded length the greatest segment end is used: ends of 4000, 9000 and 7000 give
    // 9000. The segments are sorted by start, so the last one need not end last.
    for (std::size_t i = 0; i < m.segments.size(); ++i)
      if (i == 0 || m.segments[i].end_ms > m.duration_ms) m.duration_ms = m.segments[i].end_ms;
  }
  // A list that does not parse leaves the meeting without attendees and does not fail it.
  if (r.participants)
    if (auto a = store::parse_attendees(*r.participants)) m.attendees = std::move(*a);
  m.title = trim(r.title);
  if (m.title.empty()) m.title = "Untitled meeting";
  m.summary = summary_of(r);
  // Measured again because joining adds a heading and blank lines, so two texts that just fitted
  // in bound_row can pass the limit together.
  if (m.summary && m.summary->size() > kMaxWisprNoteBytes)
    return fail(fmt::format("its summary and notes are larger than {} MiB", kMaxWisprNoteBytes >> 20));
  return m;
}

// The prefix must stay the same as in the id import_from_wispr stores under, or meetings already
// imported would no longer be recognised.
bool already_imported(store::NoteStore& store, const std::string& id) {
  auto exists = store.meeting_exists("wispr-" + id);
  return exists && *exists;  // a failed check counts the meeting as new
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    utils::append_json_quoted(out, items[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<std::filesystem::path> wispr_data_dir() {
  std::filesystem::path config;
  // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls through to
  // HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) config = std::filesystem::path(home) / ".config";
  else return std::nullopt;
  const auto folder = config / "Wispr Flow";
  std::error_code ec;
  // The error_code form does not throw: a missing folder or one that may not be read gives none,
  // like a missing file.
  if (!std::filesystem::is_regular_file(folder / "flow.sqlite", ec)) return std::nullopt;
  return folder;
}

Result<Connection> open_wispr_db(const std::filesystem::path& folder) {
  std::string path = utils::utf8::lossy((folder / "flow.sqlite").native());
  std::string escaped;
  for (char c : path) {
    // In a URI "?" would start the query and "#" the fragment, cutting the path short, and "%"
    // starts an escape. One pass over the characters keeps the added "%" from being escaped again:
    // "a#b%" becomes "a%23b%25".
    if (c == '%') escaped += "%25";
    else if (c == '?') escaped += "%3f";
    else if (c == '#') escaped += "%23";
    else escaped += c;
  }
  utils::sqlite::OpenOptions options;
  options.read_only = true;
  options.uri = true;
  options.busy_timeout_ms = 5000;
  // The rows are read once, before any meeting's files: a database that takes longer than this
  // is not one to wait on.
  options.time_limit = std::chrono::seconds(30);
  const std::string uri = "file:" + escaped + "?mode=ro";
  if (auto db = Connection::open(uri, options)) {
    // A database that opens but cannot be read (a journal it may not create) counts as refused.
    if (db->query_integer("SELECT COUNT(*) FROM sqlite_master")) return db;
  }
  // Tried only after the plain read-only open or its test query failed. With immutable=1 SQLite
  // takes the file as unchanging and uses no locks on it.
  auto db = Connection::open(uri + "&immutable=1", options);
  if (!db) return fail("Could not open Wispr Flow's notes: " + db.error());
  return db;
}

Result<NdjsonFile> each_ndjson_object(const std::filesystem::path& path, const std::function<Status<>(sj::Node&)>& fn) {
  NdjsonFile result;
  auto file = utils::open_regular_file(path);
  if (!file) return NdjsonFile{false, 0};  // a missing or unreadable file counts as empty
  std::string line;
  std::vector<char> chunk(64u << 10);
  // Cleared by the first line that is not UTF-8. Reading goes on after that, so the size and line
  // limits can still fail the file.
  bool valid = true;
  std::uint64_t bytes = 0;
  std::size_t lines = 0;
  const std::string name = path.filename().string();
  auto take = [&](std::string_view text) -> Status<> {
    // Blank lines count towards this limit too, as it bounds the work done rather than the objects
    // found.
    if (++lines > kMaxWisprFileLines)
      return fail(fmt::format("{} has more than {} lines", name, kMaxWisprFileLines));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return done;
    // Checking line by line is enough: the newline byte never occurs inside a multi-byte UTF-8
    // sequence, so valid text is not broken by the split.
    if (!utils::utf8::is_valid(text)) {
      valid = false;  // the whole file counts as unreadable: nothing more is handed on
      return done;
    }
    if (!valid) return done;
    auto node = sj::parse(text);
    if (node && node->kind == sj::Kind::Object) return fn(*node);
    // Valid JSON of another kind, such as "[1]" or "3", is counted here along with text that does
    // not parse.
    ++result.unreadable_lines;
    return done;
  };
  for (;;) {
    ssize_t got = 0;
    // A read interrupted by a signal is tried again and not taken for a failure.
    do got = ::read(file->fd(), chunk.data(), chunk.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) return NdjsonFile{false, 0};
    if (got == 0) break;
    bytes += static_cast<std::uint64_t>(got);
    if (bytes > kMaxWisprFileBytes)
      return fail(fmt::format("{} is larger than {} MiB", name, kMaxWisprFileBytes >> 20));
    std::string_view rest(chunk.data(), static_cast<std::size_t>(got));
    while (!rest.empty()) {
      const auto lf = rest.find('\n');
      const std::string_view piece = rest.substr(0, lf);
      // Checked before the piece is appended, so the buffer never grows past the limit, however
      // long a line without a newline runs on.
      if (line.size() + piece.size() > kMaxWisprLineBytes)
        return fail(fmt::format("a line of {} is longer than {} MiB", name, kMaxWisprLineBytes >> 20));
      if (lf == std::string_view::npos) {
        line.append(piece);
        break;
      }
      Status<> handed = done;
      // A line that lies whole within the chunk is handed on without a copy. Only one that began
      // in an earlier chunk is put together in `line`, which is then cleared for the next.
      if (line.empty()) {
        handed = take(piece);
      } else {
        line.append(piece);
        handed = take(line);
        line.clear();
      }
      if (!handed) return fail(handed.error());
      rest.remove_prefix(lf + 1);
    }
  }
  // The last line may have no newline after it and is still waiting in the buffer.
  if (!line.empty())
    if (auto handed = take(line); !handed) return fail(handed.error());
  if (!valid) return NdjsonFile{false, 0};
  return result;
}

std::vector<sj::Node> read_ndjson_objects(const std::filesystem::path& path) {
  std::vector<sj::Node> out;
  auto read = each_ndjson_object(path, [&](sj::Node& node) -> Status<> {
    out.push_back(std::move(node));
    return done;
  });
  // A passed limit gives an empty list as well, and objects gathered before the file proved
  // unreadable are dropped.
  if (!read || !read->readable) return {};
  return out;
}

// Maps a speaker id to the first usable name, trying the four sources in order. An entry "S1" with
// a blank "user" and a "mic" object named "Ann" gives "Ann" for S1. Ids already in the map are
// left alone, so the order of calls decides which column wins.
void collect_speaker_names(std::map<std::string, std::string>& names, const sj::Node& value) {
  if (value.kind != sj::Kind::Object) return;
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    const std::string& key = value.keys[i];
    const sj::Node& v = value.items[i];
    if (names.count(key) || v.kind != sj::Kind::Object) continue;
    for (const char* source : {"user", "dom", "mic", "llm"}) {
      const sj::Node* s = member(v, source);
      // A source may be the name itself or an object that holds it under "name".
      if (s && s->kind == sj::Kind::Object) s = string_member(*s, "name");
      if (!s || s->kind != sj::Kind::String) continue;
      std::string name = trim(s->text);
      if (name.empty()) continue;
      names.emplace(key, std::move(name));
      break;
    }
  }
}

Status<> WisprTranscript::add(const sj::Node& line) {
  // Counted before the text is looked at, so lines without text still advance the index that the
  // fallback time is built on.
  const std::size_t i = lines_++;
  const sj::Node* text = string_member(line, "text");
  if (!text) return done;
  std::string words = trim(text->text);
  if (words.empty()) return done;

  std::string speaker = "them";
  if (const sj::Node* s = member(line, "speaker"); s && s->kind == sj::Kind::Object) {
    std::optional<std::string> id;
    // An id that is not a string is turned into text so that it can match a key of the names map:
    // 3 is looked up as "3".
    if (const sj::Node* raw = member(*s, "id")) id = raw->kind == sj::Kind::String ? raw->text : compact(*raw);
    const sj::Node* name = string_member(*s, "name");
    const sj::Node* source = string_member(*s, "source");
    // From the most specific to the least: the line's own name, the name known for the id, the
    // microphone as the user, then a label made from the id, such as "Speaker 3". With none of
    // these it stays "them".
    if (name) speaker = name->text;
    else if (id && names_.count(*id)) speaker = names_.at(*id);
    else if (source && source->text == "mic") speaker = "me";
    else if (id) speaker = "Speaker " + *id;
  }

  std::int64_t start = 0, end = 0;
  const auto rec_start = json_integer(member(line, "startRecordingMs"));
  const auto rec_end = json_integer(member(line, "endRecordingMs"));
  std::optional<std::int64_t> absolute;
  if (const sj::Node* ts = string_member(line, "timestamp")) absolute = parse_wispr_time_ms(ts->text);
  if (!absolute) absolute = json_integer(member(line, "epochMs"));
  // Recording offsets are used only when both are there, and an end before the start is raised to
  // it.
  if (rec_start && rec_end) {
    start = *rec_start;
    end = std::max(*rec_start, *rec_end);
  } else if (absolute) {
    // The first kept line that needs an absolute time sets the zero point. With a base of 10,000,
    // a line at 12,500 runs from 2500 to 6500, and one at 9000 is held at 0 and ends at 4000.
    if (!base_) base_ = absolute;
    start = std::max<std::int64_t>(*absolute - *base_, 0);
    end = start + 4000;
  } else {
    // With no time at all the lines are spaced five seconds apart by position: the third, index 2,
    // runs from 10,000 to 14,000.
    start = static_cast<std::int64_t>(i) * 5000;
    end = start + 4000;
  }
  // The sizes must be added before the push below, which moves both strings away.
  bytes_ += words.size() + speaker.size();
  if (bytes_ > kMaxWisprNoteBytes)
    return fail(fmt::format("its transcript is larger than {} MiB", kMaxWisprNoteBytes >> 20));
  if (segments_.size() >= kMaxWisprSegments)
    return fail(fmt::format("its transcript has more than {} lines", kMaxWisprSegments));
  segments_.push_back({std::move(speaker), start, end, std::move(words)});
  return done;
}

std::vector<store::TranscriptSegment> WisprTranscript::finish() && {
  std::stable_sort(segments_.begin(), segments_.end(), [](const auto& a, const auto& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  // A member is not moved by a plain return, so without this the whole list would be copied. The
  // builder is spent afterwards.
  return std::move(segments_);
}

std::vector<store::TranscriptSegment> parse_wispr_transcript(const std::vector<sj::Node>& lines,
                                                             const std::map<std::string, std::string>& names) {
  WisprTranscript transcript(names);
  for (const auto& line : lines)
    if (!transcript.add(line)) break;
  return std::move(transcript).finish();
}

// Gives milliseconds since 1970 in UTC: "1970-01-02 01:00:00.5 +01:00" is 86,400,500. Text that
// does not fit the pattern to its end gives none.
std::optional<std::int64_t> parse_wispr_time_ms(std::string_view raw) {
  const std::string text = trim(raw);
  std::string_view s = text;
  int y, mo, d, h, mi, se;
  // The length test comes first because the fixed positions up to 18 are indexed directly.
  if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // A second of 60 is let through for leap seconds and comes out as the first second of the next
  // minute.
  if (!calendar::is_valid_date(y, mo, d) || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t ms = 0;
  if (at < s.size() && s[at] == '.') {
    std::size_t n = 0;
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits past the third are dropped, not rounded, and a short fraction is padded below:
      // ".1239" gives 123 and ".5" gives 500.
      if (n < 3) ms = ms * 10 + (s[at] - '0');
      ++n;
      ++at;
    }
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) ms *= 10;
  }
  std::string_view tail = s.substr(at);
  std::int64_t offset_min = 0;
  auto offset = [&](std::string_view o, bool colon) -> bool {
    int oh, om;
    if (o.size() != (colon ? 6u : 5u) || (o[0] != '+' && o[0] != '-') || !digits(o, 1, 2, oh)) return false;
    if (colon ? (o[3] != ':' || !digits(o, 4, 2, om)) : !digits(o, 3, 2, om)) return false;
    // Set only once the whole offset has been read, so a failed attempt leaves it at 0 for the
    // next form tried. "-05:30" gives -330.
    offset_min = (o[0] == '-' ? -1 : 1) * (oh * 60 + om);
    return true;
  };
  const bool rfc = tail == "Z" || tail == "z" || offset(tail, true);
  if (!rfc) {
    // After a "T" a zone is required. After a space the zone may also be set off by a blank, with
    // or without its colon, or be left out, and the time is then taken as UTC.
    if (sep != ' ') return std::nullopt;
    const bool spaced = !tail.empty() && tail[0] == ' ' && (offset(tail.substr(1), true) || offset(tail.substr(1), false));
    if (!spaced && !tail.empty()) return std::nullopt;
  }
  // The offset is subtracted because the clock reads local time: 12:00 at +02:00 is 10:00 UTC.
  const std::int64_t seconds = calendar::days_from_civil({y, static_cast<std::uint32_t>(mo), static_cast<std::uint32_t>(d)}) * 86400 + h * 3600 + mi * 60 + se - offset_min * 60;
  return seconds * 1000 + ms;
}

Result<WisprReport> import_from_wispr(store::NoteStore& store) {
  auto folder = wispr_data_dir();
  if (!folder) return fail(kWisprMissing);
  // The rows first, while the database is open; each meeting's files are then read and stored
  // one meeting at a time, so that only one transcript is held at once.
  std::vector<Statement> rows;
  {
    auto db = open_wispr_db(*folder);
    if (!db) return fail(db.error());
    auto select = db->prepare(kSelect);
    if (!select) return fail(select.error());
    for (;;) {
      auto row = select->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto r = read_row(*select);
      if (!r) return fail(r.error());
      // Known meetings are dropped here, before their texts join the rows held for the second
      // phase.
      if (already_imported(store, r->id)) continue;
      bound_row(*r);
      rows.push_back(std::move(*r));
    }
  }  // Wispr Flow's database is closed before the notes store is written.
  WisprReport report;
  for (auto& r : rows) {
    auto read = read_meeting(*folder, r);
    if (!read) {
      const std::string title = trim(r.title);
      report.failed.push_back(fmt::format("{}: {}, so it was not imported.", title.empty() ? "Untitled meeting" : title,
                                          read.error()));
      r = Statement{};
      continue;
    }
    r = Statement{};  // its texts are in the meeting now
    const WisprMeeting& m = *read;
    store::ImportedRow row{"wispr-" + m.source_id, store::NoteSource::wispr, m.title, m.started_at, m.duration_ms,
                           "Imported from Wispr Flow", m.summary};
    // After a failed insert there is no new note to attach attendees to, so the rest of the loop
    // body is passed over.
    if (auto stored = store.insert_imported(row, m.segments); !stored) {
      report.failed.push_back(m.title + ": " + stored.error());
      continue;
    }
    if (m.unreadable_lines > 0) report.skipped.push_back({m.title, m.unreadable_lines});
    if (!m.attendees.empty()) {
      // The note itself is in; attendees that could not be written are reported beside it.
      auto people = store.with_connection([&](Connection& db) -> Status<> {
        // The search row is refreshed last, after the attendees and people are written. A step
        // that fails ends the sequence and its error is reported.
        if (auto r = db.run("UPDATE meetings SET attendees = ?2 WHERE id = ?1", {row.id, json_string_array(m.attendees)}); !r)
          return fail(r.error());
        if (auto s = store::set_note_people(db, row.id, m.attendees); !s) return s;
        return store::refresh_search_row(db, row.id);
      });
      if (!people) report.failed.push_back(m.title + ": its attendees could not be saved: " + people.error());
    }
    // Reached also when only the attendees failed, so one meeting can be counted as imported and
    // still have an entry in `failed`.
    ++report.imported;
  }
  return report;
}

std::optional<std::uint32_t> count_wispr_pending(store::NoteStore& store) {
  auto folder = wispr_data_dir();
  if (!folder) return std::nullopt;
  // The ids are gathered first so that the foreign database is closed before the notes store is
  // asked about them.
  std::vector<std::string> ids;
  {
    auto db = open_wispr_db(*folder);
    if (!db) return std::nullopt;
    // The filter must stay the same as in kSelect, or the count would differ from what an import
    // takes up.
    auto select = db->prepare("SELECT id FROM Meetings WHERE isDeleted = 0 AND isTourDemo = 0");
    if (!select) return std::nullopt;
    for (;;) {
      auto row = select->step();
      // An error partway gives none, not the count so far, which would be too low.
      if (!row) return std::nullopt;
      if (!*row) break;
      auto id = select->text(0);
      if (!id) return std::nullopt;
      ids.push_back(std::move(*id));
    }
  }
  std::uint32_t pending = 0;
  for (const auto& id : ids)
    if (!already_imported(store, id)) ++pending;
  return pending;
}

}  // namespace orvak::notetaker::importer
