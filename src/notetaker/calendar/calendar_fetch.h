#pragma once
// Fetches every subscribed iCalendar link at once (http, https, webcal and webcals, the last
// two over HTTPS) and merges their occurrences inside the window into one ordered list. Never
// fails as a whole: a feed that cannot be used is logged by its host and left out. Needs no
// application runtime: the MCP process calls it too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notetaker/calendar/calendar_event.h"
#include "notetaker/calendar/occurrences.h"

namespace orvak::notetaker::calendar {

inline constexpr std::size_t kFeedSizeLimit = 5u * 1024 * 1024;

struct FeedFailure;

// One feed finished within a fetch: its own events (none when it failed), why it gave nothing
// or only part, and how many feeds are still running.
struct FeedDone {
  const std::string& url;  // as the caller gave it
  const std::vector<CalendarEvent>* events = nullptr;
  const FeedFailure* failure = nullptr;
  std::size_t still_running = 0;
};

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
  // Told as each feed finishes, on the fetching thread, so that a caller can use the feeds that
  // answered without waiting for one that hangs until its time-out.
  std::function<void(const FeedDone&)> on_feed_done = nullptr;
};

// The failures the pages word in the user's language; `other` keeps only the English text.
enum class FeedFailureKind {
  timeout,
  host_not_found,
  connection_refused,
  http_status,
  too_large,
  not_calendar,
  web_page,
  bad_link,
  other,
};
// The wire name: "timeout", "host_not_found", ... "other".
const char* feed_failure_kind_name(FeedFailureKind kind);

// A subscribed link that gave nothing in one fetch, with the reason the log names too ("HTTP
// 404 Not Found", "Couldn't resolve host name", "not an iCalendar feed"), or that gave only
// part of its meetings because a bound of the reading was reached. The link is kept as it was given, so that the
// pages can show the reason beside it; it is never logged.
struct FeedFailure {
  std::string url;
  std::string error;  // English, as the log has it
  FeedFailureKind kind = FeedFailureKind::other;
  std::optional<long> status;  // the HTTP status of an `http_status` failure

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

// The compact JSON array of {"url","error","kind","status"} objects; "[]" for none.
std::string failures_to_json(const std::vector<FeedFailure>& failures);

// The link as it is fetched: trimmed, webcal(s):// turned into https://; nothing when it is
// not an http(s) link.
std::optional<std::string> normalize_feed_url(const std::string& url);

}  // namespace orvak::notetaker::calendar
