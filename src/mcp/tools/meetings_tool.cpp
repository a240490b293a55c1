// upcoming_meetings: the calendars of the notetaker settings, fetched afresh on every call.
#include <algorithm>
#include <chrono>
#include <optional>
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

// The application's own limits: a slow feed that the application reads is read here too, and
// the fetch's limits still bound the wait.
notetaker::calendar::FetchOptions upcoming_fetch_options() { return notetaker::calendar::FetchOptions{}; }

// Each link that gave nothing or only part of its meetings, once, in the settings' order:
// masked as the settings window shows it, with its reason.
json::Node calendar_errors(const std::vector<std::string>& urls,
                           const std::vector<notetaker::calendar::FeedFailure>& failures) {
  std::vector<json::Node> out;
  std::vector<std::string> named;
  const std::vector<std::string> masks = notetaker::calendar::mask_calendar_links(urls);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    if (std::find(named.begin(), named.end(), url) != named.end()) continue;
    auto failure = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.url == url; });
    if (failure == failures.end()) continue;
    named.push_back(url);
    out.push_back(json::object({{"error", json::string(failure->error)},
                                {"link", json::string(masks[i])}}));
  }
  return json::array(std::move(out));
}

}  // namespace

ToolResult upcoming_meetings(const std::filesystem::path& data_dir, const json::Node& args) {
  // A missing, unreadable or broken settings file reads as the defaults, which hold no calendar.
  const std::vector<std::string> urls = notetaker::settings::read_settings_file(data_dir / "notetaker").calendar_urls;
  if (urls.empty()) return fail("No calendar is connected in Orvak (Settings > Calendars).");
  const std::uint32_t days = clamped_count(args, "days", 1, 14);
  const std::int64_t now = now_ms();
  // The fetch runs its transfers on this thread, each bounded by the fetch's own time limit.
  auto fetched = notetaker::calendar::fetch_calendar_feeds_on_demand(urls, now, now + days * kDayMs, upcoming_fetch_options());
  if (!fetched) return fail("The calendars could not be fetched: " + fetched.error());
  std::vector<json::Node> meetings;
  for (const auto& e : fetched->events) {
    if (e.all_day || e.end_ms <= now) continue;
    // A feed is outside data: its long texts are cut as the notes tools cut theirs, but a link
    // is never cut (a cut link opens nothing): an outsized one is left out whole.
    const std::optional<std::string> join_url = whole_link(e.join_url);
    meetings.push_back(json::object({{"declined", json::boolean(e.declined)},
                                     {"end", json::string(format_local_time(e.end_ms))},
                                     {"join_url", optional_text(join_url)},
                                     {"people", people_array(e.attendees)},
                                     {"start", json::string(format_local_time(e.start_ms))},
                                     {"title", json::string(cut_text(e.title, kTitleBytes))}}));
  }
  // A calendar that could not be read is no calendar without meetings: it is named, so that
  // the assistant does not report an empty day.
  if (fetched->failures.empty()) return json::object({{"meetings", json::array(std::move(meetings))}});
  return json::object({{"calendar_errors", calendar_errors(urls, fetched->failures)},
                       {"meetings", json::array(std::move(meetings))}});
}

}  // namespace orvak::mcp
