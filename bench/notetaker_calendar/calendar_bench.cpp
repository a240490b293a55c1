// Calendar feed figures: parsing a 5 MiB feed, the worst-case recurring master, the link
// finder on a typical event, and three slow feeds fetched at once. Run by hand; the targets
// are 300 ms, 50 ms, 20 us and 1.5 s (with each feed delayed 1 s).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "log/log.h"
#include "notetaker/calendar/calendar_fetch.h"
#include "notetaker/calendar/civil.h"
#include "notetaker/calendar/content_lines.h"
#include "notetaker/calendar/ics_parser.h"
#include "notetaker/calendar/link_finder.h"

namespace {

using namespace orvak::notetaker::calendar;

int64_t utc_ms(int32_t y, uint32_t m, uint32_t d) { return days_from_civil(CivilDate{y, m, d}) * 86'400'000; }

const int64_t kFrom = utc_ms(2025, 6, 2);
const int64_t kTo = utc_ms(2025, 6, 4);

// About 10,000 events with HTML descriptions, a third of them weekly series, in 5 MiB.
std::string synthetic_feed() {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:jane@example.com\r\n";
  out += "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\n"
         "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  for (int i = 0; out.size() < 5u * 1024 * 1024 - 600; ++i) {
    int day = 1 + i % 28;
    out += "BEGIN:VEVENT\r\n";
    out += fmt::format("UID:event-{}@example.com\r\n", i);
    out += fmt::format("DTSTART;TZID=W. Europe Standard Time:2025{:02}{:02}T{:02}0000\r\n", 1 + i % 6, day, 8 + i % 9);
    out += fmt::format("DTEND;TZID=W. Europe Standard Time:2025{:02}{:02}T{:02}3000\r\n", 1 + i % 6, day, 8 + i % 9);
    if (i % 3 == 0) out += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20251231T000000Z\r\n";
    out += fmt::format("SUMMARY:Project sync {}\r\n", i);
    out += "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.com\r\n";
    out += "LOCATION:Room 4\r\n";
    // The link sits in the HTML description only, so every source is searched.
    out += "X-ALT-DESC;FMTTYPE=text/html:<p>Agenda: <b>review</b> the plan&nbsp;and the open points.</p><p><a h\r\n"
           " ref=\"https://docs.example.com/d/x\">Notes</a> <a href=\"https://acme.zoom.us/j/8123456789\">Join</a></p>\r\n";
    out += "END:VEVENT\r\n";
  }
  out += "END:VCALENDAR\r\n";
  return out;
}

void quiet_logs() {
  orvak::log::install_backend({[](std::string_view, orvak::log::Level) { return false; },
                               [](const orvak::log::Record&) {}});
}

void BM_ParseFiveMiBFeed(benchmark::State& state) {
  quiet_logs();
  std::string feed = synthetic_feed();
  for (auto _ : state) benchmark::DoNotOptimize(parse_ics(feed, kFrom, kTo));
  state.counters["bytes"] = static_cast<double>(feed.size());
  state.counters["events"] = static_cast<double>(read_calendar(feed).events.size());
}
BENCHMARK(BM_ParseFiveMiBFeed)->Unit(benchmark::kMillisecond);

void BM_WorstCaseMaster(benchmark::State& state) {
  quiet_logs();
  std::string feed =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:worst\r\nDTSTART;TZID=Europe/Berlin:16000103T090000\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_ics(feed, kFrom, kTo));
}
BENCHMARK(BM_WorstCaseMaster)->Unit(benchmark::kMillisecond);

void BM_FindJoinUrl(benchmark::State& state) {
  auto props = read_content_lines(
      "SUMMARY:Weekly planning\r\nLOCATION:Room 4\r\n"
      "DESCRIPTION:Hi all\\,\\nAgenda: https://docs.example.com/d/x\\n\\nJoin Zoom Meeting\\nhttps://acme.zoom.us/j/"
      "8123456789?pwd=abcdef\\n\\nMeeting ID: 812 345 6789\\nPasscode: 123456\\n\r\n"
      "X-ALT-DESC;FMTTYPE=text/html:<p>Hi all,</p><p><a href=\"https://acme.zoom.us/j/8123456789\">Join</a></p>\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(find_join_url(props));
}
BENCHMARK(BM_FindJoinUrl)->Unit(benchmark::kMicrosecond);

void BM_ThreeSlowFeeds(benchmark::State& state) {
  quiet_logs();
  httplib::Server server;
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    res.set_content("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250602T100000Z\r\nEND:VEVENT\r\n"
                    "END:VCALENDAR\r\n",
                    "text/calendar");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetch_calendar({base + "/1.ics", base + "/2.ics", base + "/3.ics"}, kFrom, kTo));
  }
  server.stop();
  thread.join();
}
BENCHMARK(BM_ThreeSlowFeeds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
