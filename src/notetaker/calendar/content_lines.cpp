/*
 * Cuts iCalendar text into properties, each with a name, parameters and a value.
 * for_each_content_line joins folded lines and passes each whole line to read_line, which splits
 * it and hands the property to the caller's function; a false answer from that function ends the
 * reading. Values are handed on raw, so escapes are resolved separately with unescape_text.
 */
#include "notetaker/calendar/content_lines.h"

#include "notetaker/calendar/ascii.h"
#include "utils/text.h"

namespace orvak::notetaker::calendar {

namespace {

using utils::trim_unicode_whitespace;

std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Blank lines, lines without a colon outside quotes and lines with an empty name are skipped by
// returning true. DTSTART;TZID="A:B":20240101T090000 is cut at the second colon, giving the
// parameter TZID with the value A:B.
bool read_line(std::string_view line, const std::function<bool(IcsProperty&&)>& out) {
  if (trim_unicode_whitespace(line).empty()) return true;
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    else if (c == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return true;
  std::string_view head = line.substr(0, colon);
  IcsProperty prop;
  quoted = false;
  std::size_t piece_start = 0;
  bool first = true;
  auto take = [&](std::string_view piece) {
    if (first) {
      first = false;
      prop.name = ::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(piece));
      return;
    }
    auto eq = piece.find('=');
    // A parameter without '=' is dropped; otherwise the first '=' divides it, and later ones stay
    // in the value.
    if (eq == std::string_view::npos) return;
    prop.params.emplace_back(::orvak::notetaker::calendar::ascii::to_upper(trim_unicode_whitespace(piece.substr(0, eq))),
                             strip_quotes(trim_unicode_whitespace(piece.substr(eq + 1))));
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted) {
      take(head.substr(piece_start, i - piece_start));
      piece_start = i + 1;
    }
  }
  take(head.substr(piece_start));
  if (prop.name.empty()) return true;
  prop.value.assign(line.substr(colon + 1));
  return out(std::move(prop));
}

}  // namespace

// Stored keys are in upper case, so the key must be too. The first of repeated parameters wins,
// and the pointer lives only as long as this property.
const std::string* IcsProperty::param(std::string_view key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<IcsProperty> read_content_lines(std::string_view text) {
  std::vector<IcsProperty> out;
  for_each_content_line(text, [&out](IcsProperty&& p) {
    out.push_back(std::move(p));
    return true;
  });
  return out;
}

void for_each_content_line(std::string_view text, const std::function<bool(IcsProperty&&)>& out) {
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());

  // Lines end at CR LF, LF or a bare CR. A logical line is built up only when a fold follows.
  std::string logical;
  bool have_logical = false;
  std::size_t pos = 0;
  auto next_piece = [&](std::string_view& piece) {
    // A position one past the size marks the end. Text that ends in a line break therefore yields
    // one last empty piece, which read_line skips.
    if (pos > text.size()) return false;
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      piece = text.substr(pos);
      pos = text.size() + 1;
      return true;
    }
    piece = text.substr(pos, end - pos);
    pos = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? end + 2 : end + 1;
    return true;
  };
  std::string_view piece;
  while (next_piece(piece)) {
    if (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t') && have_logical) {
      // Only the one fold character goes: "SUMMARY:Team" followed by "  call" gives "SUMMARY:Team
      // call".
      logical.append(piece.substr(1));
      continue;
    }
    // A line is known to be complete only when the next piece is no fold, so the last one is read
    // after the loop.
    if (have_logical && !read_line(logical, out)) return;
    logical.assign(piece);
    have_logical = true;
  }
  if (have_logical) read_line(logical, out);
}

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      out.push_back((n == 'n' || n == 'N') ? '\n' : n);
      // Skips the escaped character, so that an escaped backslash followed by n stays a backslash
      // and an n. A lone backslash at the end is kept.
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvak::notetaker::calendar
