#pragma once
// The calendar fetch for a process that loads libcurl and the time-zone rules only when a
// request needs a calendar (the MCP server): the fetch lives in liborvak-calendar.so beside
// the program, opened on the first call and kept. Its log records go to this process's log.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "notetaker/calendar/calendar_fetch.h"
#include "utils/result.h"

namespace orvak::notetaker::calendar {

// What fetch_calendar returns; fails only when the library cannot be opened.
Result<std::vector<CalendarEvent>> fetch_calendar_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                            int64_t to_ms, const FetchOptions& options = {});
// What fetch_calendar_feeds returns: the events and each link that gave nothing or only part.
Result<FetchedFeeds> fetch_calendar_feeds_on_demand(const std::vector<std::string>& urls, int64_t from_ms,
                                                    int64_t to_ms, const FetchOptions& options = {});

// The only form in which a subscribed link is shown outside the settings' own field: its host
// and the last six characters of its path, the rest (where calendar services put the secret)
// hidden, as the settings window writes it. Text that is no link keeps its first 20 characters.
std::string mask_calendar_link(std::string_view link);
// The masked form of each subscribed link, in order; where two would read the same, each of
// them names its place in the list by `numbered` (its "{{link}}" the mask, its "{{number}}"
// the place counted from 1: "host/••••••ng.ics (link 2)"), as the settings window shows them.
std::vector<std::string> mask_calendar_links(const std::vector<std::string>& links,
                                             std::string_view numbered = "{{link}} (link {{number}})");

// The library's one entry, `orvak_calendar_fetch`, and what it is handed: the request, where
// the events go, and the caller's log to write to.
struct FetchCall {
  const std::vector<std::string>* urls = nullptr;
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  const FetchOptions* options = nullptr;
  std::vector<CalendarEvent>* events = nullptr;
  bool (*log_enabled)(std::string_view target, log::Level level) = nullptr;
  void (*log_write)(std::string_view target, log::Level level, std::string_view message) = nullptr;
  // When set, the links that gave nothing or only part of their meetings, with the reasons.
  std::vector<FeedFailure>* failures = nullptr;
};
using FetchEntry = void (*)(FetchCall& call);
inline constexpr const char* kFetchEntryName = "orvak_calendar_fetch";

}  // namespace orvak::notetaker::calendar
