/*
 * Turns subtitle, plain text and JSON transcripts into one common note: a title, timed segments
 * with speakers, free notes and counts of what was left out. read_import_file loads the file,
 * picks a reader by extension and then works out the duration from the segments. The readers share
 * the time parser, the speaker normalizer and a limit on times, and they have no other state in
 * common than their compiled patterns. An unusable cue or element is counted and passed over,
 * whereas malformed JSON or an unknown extension fails the whole file.
 */
#include "notetaker/importer/import_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "notetaker/importer/read_helpers.h"
#include "utils/number_text.h"
#include "utils/strict_json.h"
#include "utils/text.h"
#include "utils/unicode_text/regex.h"
#include "utils/unicode_text/unicode.h"
#include "utils/utf8.h"

namespace orvak::notetaker::importer {
namespace {

using utils::unicode_text::Regex;
using utils::unicode_text::RegexMatch;
namespace sj = utils::strict_json;

// The length in milliseconds given to a line whose end is unknown: the lines of a text transcript,
// and JSON elements without an end time.
constexpr std::int64_t kLineLength = 5000;
// Two cues of one speaker join when the pause is shorter than this. After an end at 4,000 ms, a
// start at 5,499 joins and one at 5,500 opens a new segment.
constexpr std::int64_t kMergeGap = 1500;
// Times are offsets into a recording. Far beyond any recording, they would only overflow the
// arithmetic that follows (a line's end, the note's start from the file's time), so such a line
// is left out (and counted) rather than stored with times nobody can use.
constexpr std::int64_t kTimeLimitHours = 1'000'000;
// Comes to 3.6 * 10^12 ms, while 64 bits reach about 9.2 * 10^18, so adding a line length or
// subtracting a duration stays well inside.
constexpr std::int64_t kTimeLimitMs = kTimeLimitHours * 3'600'000;

using detail::member;
using detail::trim;

// The first match of an anchored or searching pattern.
std::optional<RegexMatch> first_match(const Regex& re, std::string_view text) {
  std::optional<RegexMatch> found;
  // The walk visits all matches, so the test keeps a later one from replacing the first.
  re.for_each_match(text, [&](const RegexMatch& m) {
    if (!found) found = m;
  });
  return found;
}

// The readers' patterns are fixed texts: one that does not compile is a programming error.
Regex compiled(std::string_view text) {
  auto re = Regex::compile(text);
  if (!re) throw std::logic_error("import pattern does not compile");
  return std::move(*re);
}

// The name's last dot splits stem and extension, unless it is the name's only and first dot.
std::optional<std::size_t> extension_dot(const std::string& name) {
  // "a.b.txt" splits before "txt"; ".notes" starts with its only dot and so has no extension.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return dot;
}

// Makes a readable title from the name: "team-sync_may.vtt" becomes "team sync may".
std::string file_title(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return "Imported note";
  std::string stem = name.substr(0, extension_dot(name).value_or(name.size()));
  for (char& c : stem)
    if (c == '_' || c == '-') c = ' ';
  return stem;
}

// Lower-cased and without the dot, so "Call.VTT" is read like "call.vtt". A name without an
// extension gives an empty string, which read_import_file turns down.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto dot = extension_dot(name);
  if (!dot) return "";
  return utils::unicode_text::to_lower(name.substr(*dot + 1));
}

// Lines at LF, one trailing CR removed each; no empty line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Removes a single CR, so Windows line ends leave nothing behind in the words.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Reads the whole text or nothing: an empty string, a lone sign or any other character gives no
// value.
std::optional<std::int64_t> signed_integer(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before the multiplication. Past this point v * 10 + 9 still fits, at the price of
    // refusing a few values right below the maximum. The negation at the end cannot overflow
    // either, since v never exceeds the maximum.
    if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

// Reads minutes:seconds or hours:minutes:seconds with an optional fraction. "00:01:02,5" is 62,500
// ms and "1:02.1234" is 62,123. A single field such as "75" is refused, because nothing tells its
// unit. Fields are not held to 59, so "90:00" is 5,400,000 ms.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view raw) {
  std::string s = trim(raw);
  // SRT writes the fraction after a comma and WebVTT after a dot; from here on there is one form.
  for (char& c : s)
    if (c == ',') c = '.';
  const auto dot = s.find('.');
  const std::string clock = s.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string("0") : s.substr(dot + 1);
  std::vector<std::int64_t> fields;
  std::size_t start = 0;
  for (;;) {
    auto colon = clock.find(':', start);
    auto field = signed_integer(std::string_view(clock).substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (!field) return std::nullopt;
    fields.push_back(*field);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Each field is below 10^18, so the sum cannot overflow 128 bits; the result saturates.
  __int128 seconds = 0;
  if (fields.size() == 2) seconds = static_cast<__int128>(fields[0]) * 60 + fields[1];
  else if (fields.size() == 3) seconds = static_cast<__int128>(fields[0]) * 3600 + static_cast<__int128>(fields[1]) * 60 + fields[2];
  else return std::nullopt;
  // Digits past the third are cut off, and short fractions are filled up on the right, because
  // ".5" means 500 ms and not 5.
  std::string ms_text = fraction.substr(0, 3);
  while (ms_text.size() < 3) ms_text += '0';
  auto ms = signed_integer(ms_text);
  if (!ms) return std::nullopt;
  const __int128 total = seconds * 1000 + *ms;
  if (total > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (total < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(total);
}

namespace {

// Both limits are included, and negative times are accepted down to the same distance.
bool time_in_range(std::int64_t ms) { return ms <= kTimeLimitMs && ms >= -kTimeLimitMs; }

bool is_cue_number(std::string_view line) {
  const std::string t = trim(line);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// The WebVTT blocks that are no cues: the file's signature, comments, styles and regions.
bool is_other_webvtt_block(std::string_view first_line) {
  // The word must end there or be followed by a space or tab, so a block starting with "NOTES" is
  // not taken for a comment.
  for (std::string_view word : {"WEBVTT", "NOTE", "STYLE", "REGION"})
    if (first_line.substr(0, word.size()) == word &&
        (first_line.size() == word.size() || first_line[word.size()] == ' ' || first_line[word.size()] == '\t'))
      return true;
  return false;
}

}  // namespace

// Brings the spellings of a label to one form, so "**Me**", "you" and "Moi" all become "me". Space
// is trimmed again after the asterisks, since "* Anna *" has some on the inside. Other names keep
// their case. read_subtitles compares these results when it joins cues.
std::string normalize_speaker(std::string_view label) {
  std::string s = trim(label);
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == '*') ++a;
  while (b > a && s[b - 1] == '*') --b;
  s = trim(std::string_view(s).substr(a, b - a));
  const std::string lower = utils::unicode_text::to_lower(s);
  if (lower == "me" || lower == "you" || lower == "moi") return "me";
  if (lower == "them" || lower == "other") return "them";
  return s;
}

// Reads SRT and WebVTT alike: split at blank lines, find each block's timing line, join the lines
// after it into one text, take the speaker from that text, and join neighbouring cues of one
// speaker.
ImportedNote read_subtitles(std::string_view input, const std::string& title) {
  // The times stand whole between white space (or the line's ends): "00:00:0a.000" is no time
  // to read as its first seven characters.
  static const Regex timing = compiled(R"((?<!\S)([\d:.,]+)\s*-->\s*([\d:.,]+)(?!\S))");
  // The closing tag is optional, as WebVTT lets a voice span run to the end of the cue.
  static const Regex voice = compiled(R"(^<v\s+([^>]+)>(.*?)(</v>)?$)");
  // The colon must be followed by white space, and the label can hold no other colon, so "At 10:30
  // we start" remains plain words.
  static const Regex prefix = compiled(R"(^([^:]{1,40}):\s+(.+)$)");

  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Without this, blank lines in a file with Windows line ends would not show up as two LFs in a
    // row and the blocks would not be split.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  ImportedNote note;
  note.title = title;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find("\n\n", start);
    std::string_view block = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // One past the end stops the loop, which uses <= and so still looks at an empty last block.
    start = end == std::string::npos ? text.size() + 1 : end + 2;

    std::vector<std::string_view> lines;
    std::size_t ls = 0;
    // Adds at least one line even for an empty block, which the calls to lines.front() below
    // depend on.
    for (;;) {
      auto lf = block.find('\n', ls);
      std::string_view line = block.substr(ls, lf == std::string_view::npos ? std::string_view::npos : lf - ls);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (lf == std::string_view::npos) break;
      ls = lf + 1;
    }
    // The value lines.size() stands for "no timing line found" until one of the two searches sets
    // it.
    std::size_t timing_line = lines.size();
    std::optional<RegexMatch> times;
    // Lines above the timing, such as a cue number or identifier, are never part of the words.
    for (std::size_t i = 0; i < lines.size() && !times; ++i)
      if ((times = first_match(timing, lines[i]))) timing_line = i;
    // A block without a timing is a cue whose times are broken (its words, after an arrow when
    // it has one, are left out and counted), unless it is one of WebVTT's other blocks (the
    // signature, NOTE, STYLE, REGION) or holds nothing but a cue number.
    if (!times)
      for (std::size_t i = 0; i < lines.size() && timing_line == lines.size(); ++i)
        if (lines[i].find("-->") != std::string_view::npos) timing_line = i;
    std::size_t text_from = timing_line + 1;
    // With neither times nor an arrow the whole block is looked at, less a leading cue number, to
    // see whether words were lost.
    if (!times && timing_line == lines.size()) text_from = is_cue_number(lines.front()) ? 1 : 0;
    std::string joined;
    for (std::size_t i = text_from; i < lines.size(); ++i) {
      if (i > text_from) joined += ' ';
      joined += lines[i];
    }
    joined = trim(joined);
    if (!times) {
      if (!joined.empty() && !is_other_webvtt_block(lines.front())) ++note.skipped.unreadable_time;
      continue;
    }
    // A cue without words loses nothing when it is left out; one with words is counted.
    if (joined.empty()) continue;
    auto cue_start = parse_timestamp_ms(times->group(1));
    auto cue_end = parse_timestamp_ms(times->group(2));
    // A cue that ends before it starts has no times a player or a reader could use.
    if (!cue_start || !cue_end || (time_in_range(*cue_start) && time_in_range(*cue_end) && *cue_end < *cue_start)) {
      ++note.skipped.unreadable_time;
      continue;
    }
    // A cue that runs backwards and also lies beyond the limit lands here, because the order test
    // above compares only times in range.
    if (!time_in_range(*cue_start) || !time_in_range(*cue_end)) {
      ++note.skipped.time_out_of_range;
      continue;
    }

    // Words without a label are put down to the other side of the call.
    std::string speaker = "them", words = joined;
    // The voice tag is tried first: in "<v Anna>Note: call back" the prefix pattern would take "<v
    // Anna>Note" for the speaker.
    if (auto v = first_match(voice, joined)) {
      speaker = normalize_speaker(v->group(1));
      words = trim(v->group(2));
    } else if (auto p = first_match(prefix, joined)) {
      speaker = normalize_speaker(p->group(1));
      words = trim(p->group(2));
    }
    // Overlapping cues give a negative gap and so join as well.
    if (!note.segments.empty() && note.segments.back().speaker == speaker &&
        *cue_start - note.segments.back().end_ms < kMergeGap) {
      note.segments.back().text += " " + words;
      note.segments.back().end_ms = *cue_end;
    } else {
      note.segments.push_back({speaker, *cue_start, *cue_end, words});
    }
  }
  return note;
}

// Reads line by line and knows two layouts: "[00:12] Anna: Hello" or "Anna (00:12): Hello" on one
// line, and a header "Anna  00:12" with the words below it. Whatever fits neither becomes notes.
ImportedNote read_text_transcript(std::string_view text, const std::string& file_title) {
  // Named groups are read by number: t1 = 1, who = 2, t2 = 3, text = 4.
  static const Regex speaker_line = compiled(
      "^\\s*(?:\\[?(?P<t1>\\d{1,2}:\\d{2}(?::\\d{2})?)\\]?\\s+)?\\**(?P<who>[A-Za-z\u00C0-\u00FF][\\w\u00C0-\u00FF "
      ".'\u2019-]{0,40}?)\\**\\s*(?:\\((?P<t2>\\d{1,2}:\\d{2}(?::\\d{2})?)\\))?\\s*:\\**\\s+(?P<text>.+)$");
  // who = 1, t = 2.
  static const Regex speaker_header = compiled(
      "^(?P<who>[A-Za-z\u00C0-\u00FF][\\w\u00C0-\u00FF .'\u2019-]{0,40}?)\\s{2,}(?P<t>\\d{1,2}:\\d{2}(?::\\d{2})?)\\s*$");

  std::optional<std::string> heading;
  // Speaker and time of a header whose words have not come yet.
  std::optional<std::pair<std::string, std::int64_t>> pending;
  // The start given to the next line that has no time of its own.
  std::int64_t running = 0;
  std::vector<TranscriptSegment> segments;
  std::vector<std::string> note_lines;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = utils::trim_unicode_whitespace_end(raw);
    // Only the first such heading becomes the title; later ones go to the notes with the other
    // marked lines.
    if (!heading && line.substr(0, 2) == "# ") {
      heading = trim(line.substr(2));
      continue;
    }
    // Tested before the pending words, so a second header replaces one that never got any.
    if (auto h = first_match(speaker_header, line)) {
      pending = std::make_pair(normalize_speaker(h->group(1)), parse_timestamp_ms(h->group(2)).value_or(running));
      continue;
    }
    if (pending) {
      const std::string words = trim(line);
      // Blank lines between a header and its words are passed over, and the header goes on
      // waiting.
      if (words.empty()) continue;
      segments.push_back({pending->first, pending->second, pending->second + kLineLength, words});
      running = pending->second;
      pending.reset();
      continue;
    }
    const std::string left = trim(line);  // its end is trimmed already
    // Headings and list items stay notes even when they look like speech: "- Decision: ship it"
    // names no speaker.
    const bool marked = left.rfind("#", 0) == 0 || left.rfind("- ", 0) == 0;
    auto m = first_match(speaker_line, line);
    if (!m || marked) {
      note_lines.emplace_back(line);
      continue;
    }
    std::optional<std::int64_t> at;
    // The time in front of the name wins over the one in brackets behind it. The group count is
    // checked before each access.
    if (m->groups.size() > 1 && m->groups[1]) at = parse_timestamp_ms(m->group(1));
    else if (m->groups.size() > 3 && m->groups[3]) at = parse_timestamp_ms(m->group(3));
    // Untimed lines follow one another: the first runs from 0 to 5,000 ms, the next from 5,000 to
    // 10,000.
    const std::int64_t begin = at.value_or(running);
    segments.push_back({normalize_speaker(m->group(2)), begin, begin + kLineLength, trim(m->group(4))});
    running = begin + kLineLength;
  }
  // One or two matches are more likely notes with a "Topic: text" line than a conversation. Their
  // words are kept as notes, put after the other lines and without their times.
  if (segments.size() < 3) {
    for (const auto& s : segments) note_lines.push_back(s.speaker + ": " + s.text);
    segments.clear();
  }
  std::string notes;
  for (std::size_t i = 0; i < note_lines.size(); ++i) {
    if (i) notes += '\n';
    notes += note_lines[i];
  }
  ImportedNote note;
  note.title = heading.value_or(file_title);
  note.segments = std::move(segments);
  notes = trim(notes);
  // Left unset when only white space remains, so an unset value means that there are no notes.
  if (!notes.empty()) note.notes = std::move(notes);
  return note;
}

namespace {

// The first of `keys` whose value has kind `kind`.
const sj::Node* first_of(const sj::Node& object, std::initializer_list<std::string_view> keys, sj::Kind kind) {
  // The order of the keys decides, not their order in the file. A value of another kind is passed
  // over: with a numeric "title" and a text "name", the name is used.
  for (auto key : keys)
    if (const sj::Node* v = member(object, key); v && v->kind == kind) return v;
  return nullptr;
}

// Converting a double that is NaN or outside the integer's range is undefined behaviour in C++, so
// these cases are settled before the cast.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The error type of time_of. It keeps "a time out of range", which drops the element, apart from
// "no time", for which the reader fills in a default.
enum class TimeOutOfRange { yes };

// The element's time under the first usable key; none without one; an error for a time out of
// range.

Result<std::optional<std::int64_t>, TimeOutOfRange> time_of(const sj::Node& element, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const sj::Node* v = member(element, key);
    if (!v) continue;
    std::optional<std::int64_t> t;
    if (v->kind == sj::Kind::Int || v->kind == sj::Kind::Float) {
      const double n = utils::parse_double(v->text).value_or(0.0);
      // A number is in milliseconds if the key ends in "ms" or the value is above 1,000,000;
      // otherwise it is in seconds. So "start": 12.5 gives 12,500 ms, "start_ms": 1200 gives
      // 1,200, and "start": 1500000 is taken as 1,500,000 ms, or 25 minutes.
      const bool ms = n > 1'000'000 || (key.size() >= 2 && key.substr(key.size() - 2) == "ms");
      t = saturate(ms ? n : n * 1000);
    } else if (v->kind == sj::Kind::String) {
      t = parse_timestamp_ms(v->text);
    }
    // Text that is no timestamp, or a value of another kind such as null, does not end the search;
    // the next key gets its turn.
    if (!t) continue;
    // Ends the search at once: later keys are not asked to make up for a time out of range.
    if (!time_in_range(*t)) return fail(TimeOutOfRange::yes);
    return t;
  }
  return std::optional<std::int64_t>();
}

}  // namespace

// Accepts either a bare array of elements or an object that holds the array under one of several
// names. Without a list the note can still carry a title and a summary.
Result<ImportedNote> read_json_transcript(std::string_view text, const std::string& file_title) {
  auto parsed = sj::parse(text);
  if (!parsed)
    return fail(parsed.error().message + sj::position_suffix(text, parsed.error().offset, sj::Columns::Characters));
  const sj::Node& root = *parsed;
  ImportedNote note;
  note.title = file_title;
  if (const sj::Node* t = first_of(root, {"title", "name", "meeting_title"}, sj::Kind::String)) note.title = t->text;
  const sj::Node* list = root.kind == sj::Kind::Array ? &root : nullptr;
  if (!list) list = first_of(root, {"sentences", "segments", "transcript", "utterances", "speech_segments"}, sj::Kind::Array);
  if (list) {
    for (const sj::Node& e : list->items) {
      const sj::Node* words = e.kind == sj::Kind::Object && !e.keys.empty()
                                  ? first_of(e, {"text", "sentence", "content", "raw_text"}, sj::Kind::String)
                                  : nullptr;
      // Elements that are no objects, or have no text under a known key, are counted, and the rest
      // of the list is still read.
      if (!words) {
        ++note.skipped.no_text;
        continue;
      }
      std::string speaker = "them";
      // A string under one of the keys comes first. Failing that, the form "speaker": {"name":
      // "Anna"} is read, and without either the speaker stays "them".
      if (const sj::Node* s = first_of(e, {"speaker_name", "speaker", "name"}, sj::Kind::String)) speaker = s->text;
      else if (const sj::Node* o = member(e, "speaker"); o && o->kind == sj::Kind::Object)
        if (const sj::Node* n = member(*o, "name"); n && n->kind == sj::Kind::String) speaker = n->text;
      auto start = time_of(e, {"start_ms", "start_time", "start", "startTime"});
      auto end = time_of(e, {"end_ms", "end_time", "end", "endTime"});
      // One bad time is enough to leave the element out, even if the other is usable.
      if (!start || !end) {
        ++note.skipped.time_out_of_range;
        continue;
      }
      const std::int64_t begin = start->value_or(0);
      // An element that starts at 7,000 ms and has no end gets 12,000.
      const std::int64_t finish = end->value_or(begin + kLineLength);
      note.segments.push_back({normalize_speaker(speaker), begin, finish, trim(words->text)});
    }
  }
  if (const sj::Node* n = first_of(root, {"summary", "notes", "overview"}, sj::Kind::String)) note.notes = n->text;
  return note;
}

Result<ImportedNote> read_import_file(const std::string& path) {
  // The shift by 20 turns the limit from bytes into MiB for the message.
  auto read = detail::read_utf8_file(
      path, kMaxImportFileBytes, "the file is larger than " + std::to_string(kMaxImportFileBytes >> 20) + " MiB, the most Orvak imports");
  if (!read) return fail(read.error());
  std::string_view text = *read;
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string title = file_title(path);
  const std::string ext = extension_of(path);
  // Only a starting value: each branch that goes on replaces it, and the last one returns.
  Result<ImportedNote> note = fail("");
  if (ext == "vtt" || ext == "srt") note = read_subtitles(text, title);
  else if (ext == "txt" || ext == "md" || ext == "markdown") note = read_text_transcript(text, title);
  else if (ext == "json") note = read_json_transcript(text, title);
  else return fail("Orvak can't read ." + ext + " files yet");
  if (!note) return note;
  // The duration is the latest end of all segments, since the last in the list need not end last.
  // Without segments it stays zero.
  note->duration_ms = 0;
  for (std::size_t i = 0; i < note->segments.size(); ++i)
    if (i == 0 || note->segments[i].end_ms > note->duration_ms) note->duration_ms = note->segments[i].end_ms;
  return note;
}

// Notes made of white space count as nothing, and a title alone does not make a note worth
// keeping.
bool holds_nothing(const ImportedNote& note) {
  return note.segments.empty() && (!note.notes || trim(*note.notes).empty());
}

// Turns an empty note into an error, which loses its skip counts. A caller that reports those, as
// notetaker_import does, calls read_import_file and makes the test itself.
Result<ImportedNote> parse_import_file(const std::string& path) {
  auto note = read_import_file(path);
  if (note && holds_nothing(*note)) return fail(kNothingFound);
  return note;
}

}  // namespace orvak::notetaker::importer
