// upcoming_meetings: the calendars of the notetaker settings, fetched afresh on every call.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tools/calendar_texts.h"
#include "mcp/tools/tools.h"
#include "notetaker/calendar/on_demand/fetch_on_demand.h"
#include "notetaker/settings/notetaker_settings.h"
#include "settings/settings.h"
#include "utils/regular_file.h"
#include "utils/strict_json.h"

namespace orvak::mcp {
namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An assistant waits on the answer: a feed that has not answered in three seconds is named
// as timed out instead of holding every call for the application's fifteen.
constexpr std::chrono::milliseconds kFeedTimeout{3'000};

notetaker::calendar::FetchOptions upcoming_fetch_options() {
  notetaker::calendar::FetchOptions options;
  options.timeout = kFeedTimeout;
  return options;
}

// The person's interface language: the stored `app_language`, else the system's locale, as
// the application itself starts with. The settings file is only read.
std::optional<std::string> person_language(const std::filesystem::path& data_dir) {
  constexpr std::uint64_t kMaxStoreBytes = 16u << 20;
  if (auto text = utils::read_regular_file(data_dir / settings::kStoreFileName, kMaxStoreBytes)) {
    if (auto store = utils::strict_json::parse(*text)) {
      const json::Node* stored = json::member(*store, settings::kStoreKey);
      const json::Node* language = stored ? json::member(*stored, "app_language") : nullptr;
      if (language && language->kind == utils::strict_json::Kind::String && !language->text.empty())
        return language->text;
    }
  }
  return settings::system_locale();
}

std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// Why a link gave nothing, as the settings window words it; an unforeseen failure keeps the
// English text of the log.
std::string failure_text(const notetaker::calendar::FeedFailure& failure, const CalendarTexts& texts) {
  using Kind = notetaker::calendar::FeedFailureKind;
  switch (failure.kind) {
    case Kind::timeout: return texts.timeout;
    case Kind::host_not_found: return texts.host_not_found;
    case Kind::connection_refused: return texts.connection_refused;
    case Kind::http_status:
      return failure.status ? replaced(texts.http_status, "{{status}}", std::to_string(*failure.status)) : failure.error;
    case Kind::too_large: return texts.too_large;
    case Kind::not_calendar: return texts.not_calendar;
    case Kind::web_page: return texts.web_page;
    case Kind::bad_link: return texts.bad_link;
    case Kind::other: break;
  }
  return failure.error;
}

// Each link that gave nothing or only part of its meetings, once, in the settings' order:
// masked as the settings window shows it, with its reason in the person's language.
json::Node calendar_errors(const std::vector<std::string>& urls,
                           const std::vector<notetaker::calendar::FeedFailure>& failures, const CalendarTexts& texts) {
  std::vector<json::Node> out;
  std::vector<std::string> named;
  const std::vector<std::string> masks = notetaker::calendar::mask_calendar_links(urls, texts.numbered);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    if (std::find(named.begin(), named.end(), url) != named.end()) continue;
    auto failure = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.url == url; });
    if (failure == failures.end()) continue;
    named.push_back(url);
    out.push_back(json::object({{"error", json::string(failure_text(*failure, texts))},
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
  const std::optional<std::string> language = person_language(data_dir);
  const CalendarTexts& texts = calendar_texts(language ? std::optional<std::string_view>(*language) : std::nullopt);
  return json::object({{"calendar_errors", calendar_errors(urls, fetched->failures, texts)},
                       {"meetings", json::array(std::move(meetings))}});
}

}  // namespace orvak::mcp
