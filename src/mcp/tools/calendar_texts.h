#pragma once
// How `orvak mcp` words why a calendar link gave nothing, in the person's interface language.

#include <optional>
#include <string>
#include <string_view>

namespace orvak::mcp {

// One language's texts. `http_status` holds "{{status}}" and `numbered` "{{link}}" and
// "{{number}}", where the values go.
struct CalendarTexts {
  std::string timeout;
  std::string host_not_found;
  std::string connection_refused;
  std::string http_status;
  std::string too_large;
  std::string not_calendar;
  std::string web_page;
  std::string bad_link;
  std::string numbered;
};

// The texts of the interface language that `language` (a stored `app_language` or a locale
// tag) resolves to; English for none or for a language the interface does not have.
const CalendarTexts& calendar_texts(std::optional<std::string_view> language);

}  // namespace orvak::mcp
