#pragma once
// Finds the video-meeting link of an event: the first link, in a fixed order of properties,
// that points at a meeting of a known service in that service's meeting-path shape.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notetaker/calendar/content_lines.h"

namespace orvak::notetaker::calendar {

struct UrlParts {
  std::string scheme;  // ASCII lower-cased
  std::string host;    // ASCII lower-cased, without user information and port
  std::string rest;    // path, query and fragment as written
};

std::optional<std::string> find_join_url(const std::vector<IcsProperty>& properties);

// Nothing when the text holds no "://".
std::optional<UrlParts> split_url(std::string_view text);
// Drops trailing sentence punctuation and closing brackets and quotes.
std::string trim_url_punctuation(std::string_view text);
// Tags become spaces (an href value stays, between spaces); then the common entities decode.
std::string html_to_text(std::string_view text);
bool is_meeting_link(const std::string& scheme, const std::string& host, const std::string& rest);

}  // namespace orvak::notetaker::calendar
