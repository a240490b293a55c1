#pragma once
// The content lines of an iCalendar feed: unfolded, split into name, parameters and raw value.
// Lenient: a line that cannot be read is skipped without a message.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvak::notetaker::calendar {

struct IcsProperty {
  std::string name;  // trimmed, ASCII upper-cased, never empty
  // Parameters holding "=", in line order, repeats kept: key trimmed and upper-cased, value
  // trimmed and stripped of surrounding double quotes.
  std::vector<std::pair<std::string, std::string>> params;
  std::string value;  // everything after the first unquoted ":", verbatim

  // The value of the first parameter keyed exactly `key`, or nullptr.
  const std::string* param(std::string_view key) const;
};

std::vector<IcsProperty> read_content_lines(std::string_view text);
// The same properties handed over one at a time, in line order, so that a reader keeps only
// what it needs of a large feed. The reading stops when `visit` returns false.
void for_each_content_line(std::string_view text, const std::function<bool(IcsProperty&&)>& visit);

// iCalendar TEXT unescaping: "\n" and "\N" give a line feed, a backslash before any other
// character gives that character, a trailing lone backslash stays.
std::string unescape_text(std::string_view text);

}  // namespace orvak::notetaker::calendar
