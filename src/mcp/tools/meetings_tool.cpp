// upcoming_meetings: the calendars of the notetaker settings, fetched afresh on every call.
#include <chrono>
#include <string>
#include <vector>

#include "mcp/tools/tools.h"
#include "notetaker/calendar/on_demand/fetch_on_demand.h"
#include "notetaker/settings/notetaker_settings.h"

namespace orvak::mcp {
namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ToolResult upcoming_meetings(const std::filesystem::path& data_dir, const json::Node& args) {
  // A missing, unreadable or broken settings file reads as the defaults, which hold no calendar.
  const std::vector<std::string> urls = notetaker::settings::read_settings_file(data_dir / "notetaker").calendar_urls;
  if (urls.empty()) return fail("No calendar is connected in Orvak (Settings > Calendars).");
  const std::uint32_t days = clamped_count(args, "days", 1, 14);
  const std::int64_t now = now_ms();
  // The fetch runs its transfers on this thread, each bounded by the fetch's own time limit.
  auto events = notetaker::calendar::fetch_calendar_on_demand(urls, now, now + days * kDayMs);
  if (!events) return fail("The calendars could not be fetched: " + events.error());
  std::vector<json::Node> meetings;
  for (const auto& e : *events) {
    if (e.all_day || e.end_ms <= now) continue;
    meetings.push_back(json::object({{"declined", json::boolean(e.declined)},
                                     {"end", json::string(format_local_time(e.end_ms))},
                                     {"join_url", optional_text(e.join_url)},
                                     {"people", text_array(e.attendees)},
                                     {"start", json::string(format_local_time(e.start_ms))},
                                     {"title", json::string(e.title)}}));
  }
  return json::object({{"meetings", json::array(std::move(meetings))}});
}

}  // namespace orvak::mcp
