// upcoming_meetings: the calendars of the notetaker settings, fetched afresh on every call.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mcp/tools.h"
#include "notetaker/calendar/calendar_fetch.h"

namespace orvak::mcp {
namespace {

// The calendar links of the notetaker settings file; none when the file is missing, is not
// a settings object or its list is not a list of texts (the default settings hold none).
std::vector<std::string> calendar_urls(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "notetaker" / "settings.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = utils::strict_json::parse(text.str());
  if (!parsed || parsed->kind != json::Kind::Object) return {};
  const json::Node* list = json::member(*parsed, "calendar_urls");
  if (!list || list->kind != json::Kind::Array) return {};
  std::vector<std::string> urls;
  for (const auto& item : list->items) {
    if (item.kind != json::Kind::String) return {};
    urls.push_back(item.text);
  }
  return urls;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ToolResult upcoming_meetings(const std::filesystem::path& data_dir, const json::Node& args) {
  const std::vector<std::string> urls = calendar_urls(data_dir);
  if (urls.empty()) return fail("No calendar is connected in Orvak (Settings > Calendars).");
  const std::uint32_t days = clamped_count(args, "days", 1, 14);
  const std::int64_t now = now_ms();
  // The fetch runs its transfers on this thread, each bounded by the fetch's own time limit.
  auto events = notetaker::calendar::fetch_calendar(urls, now, now + days * kDayMs);
  std::vector<json::Node> meetings;
  for (const auto& e : events) {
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
