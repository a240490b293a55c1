/*
 * Turns attendee texts into note_people rows, each with a lower-case key that identifies the
 * person and a name to show. set_note_people replaces one meeting's rows with what parse_person
 * makes of its attendees, and backfill_note_people does so for meetings that have attendees but no
 * rows. Nothing here locks or opens a transaction, so the caller decides whether a failure midway
 * undoes the earlier writes.
 */
#include "notetaker/store/people.h"

#include "notetaker/store/records.h"
#include "utils/text.h"
#include "utils/unicode_text/unicode.h"

namespace orvak::notetaker::store {
namespace {

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool has_white_space(std::string_view s) {
  for (const auto& c : utils::unicode_text::decode_utf8(s))
    if (utils::is_unicode_space(c.cp)) return true;
  return false;
}

// Outer white space disappears and inner runs become one space, so differently spaced forms of a
// name get the same key.
std::string collapse(std::string_view s) {
  std::string out;
  for (auto piece : utils::unicode_text::split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

// "mary-ann.o_neil@x" -> "Mary Ann O Neil"; empty when the local part is only separators.
std::string name_from_address(std::string_view address) {
  std::string_view local = address.substr(0, address.find('@'));
  std::string out;
  std::size_t start = 0;
  // i goes one past the end so that the last piece is closed like the others; the size test in the
  // condition comes first and prevents a read there.
  for (std::size_t i = 0; i <= local.size(); ++i) {
    if (i < local.size() && local[i] != '.' && local[i] != '_' && local[i] != '-') continue;
    std::string_view piece = local.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    std::size_t length = 0;
    // length receives the bytes of the first character, so a multi-byte letter is upper-cased
    // whole. The rest keeps its case.
    char32_t first = utils::unicode_text::decode_utf8_at(piece, 0, length);
    if (!out.empty()) out += ' ';
    out += utils::unicode_text::upper_of(first);
    out.append(piece.substr(length));
  }
  return out;
}

}  // namespace

// A name, when there is one, takes precedence over the address for the key. `"Ann Lee" <ann@x>`
// gives "ann lee" and "Ann Lee"; `ann.lee@x` gives "ann.lee@x" and "Ann Lee"; `<>` gives nothing.
std::optional<std::pair<std::string, std::string>> parse_person(std::string_view attendee) {
  std::string_view t = utils::trim_unicode_whitespace(attendee);
  if (t.empty()) return std::nullopt;
  std::string_view name;
  std::string_view address;
  if (auto lt = t.find('<'); lt != std::string_view::npos) {
    // The inner trim brings the quotes to the ends so they can be stripped; the outer one removes
    // spaces that stood inside them.
    name = utils::trim_unicode_whitespace(strip_quotes(utils::trim_unicode_whitespace(t.substr(0, lt))));
    address = t.substr(lt + 1);
    while (!address.empty() && address.back() == '>') address.remove_suffix(1);
    address = utils::trim_unicode_whitespace(address);
  } else if (t.find('@') != std::string_view::npos && !has_white_space(t)) {
    address = t;
  } else {
    name = t;
  }
  std::string collapsed = collapse(name);
  if (!collapsed.empty()) return std::make_pair(utils::unicode_text::to_lower(collapsed), collapsed);
  if (address.empty()) return std::nullopt;
  std::string display = name_from_address(address);
  // An address such as "._@x" yields no name, so the address itself is shown.
  if (display.empty()) display = std::string(address);
  return std::make_pair(utils::unicode_text::to_lower(address), display);
}

Status<> set_note_people(utils::sqlite::Connection& db, const std::string& meeting_id,
                         const std::vector<std::string>& attendees) {
  // Old rows go first, so people no longer among the attendees disappear.
  if (auto r = db.run("DELETE FROM note_people WHERE meeting_id = ?1", {meeting_id}); !r) return fail(r.error());
  for (const auto& attendee : attendees) {
    auto person = parse_person(attendee);
    if (!person) continue;
    // A second attendee with the same key is skipped without an error, and the first spelling
    // stays.
    auto r = db.run("INSERT OR IGNORE INTO note_people (meeting_id, person_key, name) VALUES (?1, ?2, ?3)",
                    {meeting_id, person->first, person->second});
    if (!r) return fail(r.error());
  }
  return done;
}

Status<> backfill_note_people(utils::sqlite::Connection& db) {
  // The rows are collected and the statement closed before any write, because set_note_people
  // changes the table this SELECT reads.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = db.prepare(
        "SELECT id, attendees FROM meetings\n"
        "             WHERE attendees != '[]' AND id NOT IN (SELECT meeting_id FROM note_people)");
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = stmt->text(0);
      if (!id) return fail(id.error());
      auto attendees = stmt->text(1);
      if (!attendees) return fail(attendees.error());
      rows.emplace_back(std::move(*id), std::move(*attendees));
    }
  }
  for (const auto& [id, text] : rows) {
    auto attendees = parse_attendees(text);
    // Attendees that cannot be parsed count as none, so one such note does not stop the back-fill.
    if (auto s = set_note_people(db, id, attendees ? *attendees : std::vector<std::string>()); !s) return s;
  }
  return done;
}

}  // namespace orvak::notetaker::store
