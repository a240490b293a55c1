#pragma once
// Fetches every subscribed iCalendar link at once (http, https, webcal and webcals, the last
// two over HTTPS) and merges their occurrences inside the window into one ordered list. Never
// fails as a whole: a feed that cannot be used is logged by its host and left out. Needs no
// application runtime: the MCP process calls it too.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/calendar/calendar_event.h"

namespace orvak::notetaker::calendar {

inline constexpr std::size_t kFeedSizeLimit = 5u * 1024 * 1024;

struct FetchOptions {
  // The whole request: connecting, sending and reading the body.
  std::chrono::milliseconds timeout{15'000};
  // Tests only: a CA certificate file to trust instead of the system's roots.
  std::optional<std::string> ca_file;
};

// Runs every transfer on the calling thread and returns when the slowest feed has answered or
// timed out.
std::vector<CalendarEvent> fetch_calendar(const std::vector<std::string>& urls, int64_t from_ms, int64_t to_ms,
                                          const FetchOptions& options = {});

// The link as it is fetched: trimmed, webcal(s):// turned into https://; nothing when it is
// not an http(s) link.
std::optional<std::string> normalize_feed_url(const std::string& url);

}  // namespace orvak::notetaker::calendar
