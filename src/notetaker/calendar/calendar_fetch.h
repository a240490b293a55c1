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
#include "notetaker/calendar/occurrences.h"

namespace orvak::notetaker::calendar {

inline constexpr std::size_t kFeedSizeLimit = 5u * 1024 * 1024;

struct FetchOptions {
  // The whole request: connecting, sending and reading the body.
  std::chrono::milliseconds timeout{15'000};
  // Tests only: a CA certificate file to trust instead of the system's roots.
  std::optional<std::string> ca_file;
  // Reading and expanding one feed's text; past it the feed's meetings found so far are kept
  // and the feed is reported. All feeds' reading ends by the transfer time plus this.
  std::chrono::milliseconds read_limit{5'000};
  // The bounds of each feed's expansion besides the time.
  std::optional<ExpansionLimits> expansion = std::nullopt;
};

// A subscribed link that gave nothing in one fetch, with the reason the log names too ("HTTP
// 404 Not Found", "Couldn't resolve host name", "not an iCalendar feed"), or that gave only
// part of its meetings because a bound of the reading was reached. The link is kept as it was given, so that the
// pages can show the reason beside it; it is never logged.
struct FeedFailure {
  std::string url;
  std::string error;

  bool operator==(const FeedFailure&) const = default;
};

struct FetchedFeeds {
  std::vector<CalendarEvent> events;
  // In the order the feeds finished; a link given twice may fail twice.
  std::vector<FeedFailure> failures;
};

// Runs every transfer on the calling thread and returns when the slowest feed has answered or
// timed out.
FetchedFeeds fetch_calendar_feeds(const std::vector<std::string>& urls, int64_t from_ms, int64_t to_ms,
                                  const FetchOptions& options = {});
// The events alone, for callers that do not show why a feed gave nothing.
std::vector<CalendarEvent> fetch_calendar(const std::vector<std::string>& urls, int64_t from_ms, int64_t to_ms,
                                          const FetchOptions& options = {});

// The compact JSON array of {"url","error"} objects; "[]" for none.
std::string failures_to_json(const std::vector<FeedFailure>& failures);

// The link as it is fetched: trimmed, webcal(s):// turned into https://; nothing when it is
// not an http(s) link.
std::optional<std::string> normalize_feed_url(const std::string& url);

}  // namespace orvak::notetaker::calendar
