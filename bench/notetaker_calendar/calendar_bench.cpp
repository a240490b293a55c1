// Calendar feed figures: parsing a 5 MiB feed, the worst-case recurring master, the link
// finder on a typical event, and three slow feeds fetched at once. Run by hand; the targets
// are 300 ms, 50 ms, 20 us and 1.5 s (with each feed delayed 1 s).
//
// BM_ReadFeed: every kind of feed the transfer limits let through, each as large as the 5 MB
// cap allows (plain events, recurring ones, and those that once took minutes or gigabytes),
// read and expanded for the notetaker's window (an hour back, 48 hours ahead) with the
// desktop's bounds. Its counters give the peak memory of one reading above what the feed's
// text itself holds (peak_MiB), the meetings found and whether a bound was reached
// (cut_short). The target for every kind: under 2 s and 200 MB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "log/log.h"
#include "notetaker/calendar/calendar_fetch.h"
#include "notetaker/calendar/civil.h"
#include "notetaker/calendar/content_lines.h"
#include "notetaker/calendar/ics_parser.h"
#include "notetaker/calendar/link_finder.h"

namespace {

using namespace orvak::notetaker::calendar;

// Gives midnight at the start of the given day: whole days times 86,400,000 ms.
int64_t utc_ms(int32_t y, uint32_t m, uint32_t d) { return days_from_civil(CivilDate{y, m, d}) * 86'400'000; }

// A fixed 48-hour window, from Monday 2 June 2025, so that runs on different days expand the same
// occurrences.
const int64_t kFrom = utc_ms(2025, 6, 2);
const int64_t kTo = utc_ms(2025, 6, 4);

// About 10,000 events with HTML descriptions, a third of them weekly series, in 5 MiB.
std::string synthetic_feed() {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:jane@example.com\r\n";
  out += "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\n"
         "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  // One event takes under 600 bytes, closing line included, so the last one added still leaves the
  // feed below 5 MiB. The HTML description is folded inside `href`: the attribute only appears
  // once the CRLF and the space after it are removed.
  for (int i = 0; out.size() < 5u * 1024 * 1024 - 600; ++i) {
    // Days stop at 28, which exists in each month, February included.
    int day = 1 + i % 28;
    out += "BEGIN:VEVENT\r\n";
    out += fmt::format("UID:event-{}@example.com\r\n", i);
    // Half-hour events from January to June, starting between 8 and 16 o'clock. For i = 29 this
    // gives 2 June, 10:00 to 10:30, inside the window.
    out += fmt::format("DTSTART;TZID=W. Europe Standard Time:2025{:02}{:02}T{:02}0000\r\n", 1 + i % 6, day, 8 + i % 9);
    out += fmt::format("DTEND;TZID=W. Europe Standard Time:2025{:02}{:02}T{:02}3000\r\n", 1 + i % 6, day, 8 + i % 9);
    // Multiples of 3 give month 1 or 4 above, so each series starts before the window and has an
    // occurrence on its Monday.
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

// Lines are passed without their CRLF, which is added here; they are not folded, however long.
std::string vevent(const std::string& uid, std::initializer_list<std::string> lines) {
  std::string out = "BEGIN:VEVENT\r\nUID:" + uid + "\r\n";
  for (const auto& l : lines) out += l + "\r\n";
  return out + "END:VEVENT\r\n";
}

// A calendar as large as the feed limit allows, of events made by `next` (numbered from 0).
std::string fill_feed(const std::function<std::string(int)>& next) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  const std::string end = "END:VCALENDAR\r\n";
  // Only the size check ends this loop, so `next` must not keep returning empty text.
  for (int i = 0;; ++i) {
    std::string e = next(i);
    // The closing line is counted before the event is added, so the feed ends on a whole event and
    // never passes the limit.
    if (out.size() + e.size() + end.size() > kFeedSizeLimit) break;
    out += e;
  }
  return out + end;
}

// Repeats `item` whole, never cut, and leaves at least 64 bytes unused below the limit. A head
// that is already too long gets no items.
std::string repeated_to_cap(const std::string& head, const std::string& item, const std::string& tail) {
  std::string out = head;
  while (out.size() + item.size() + tail.size() + 64 < kFeedSizeLimit) out += item;
  return out + tail;
}

// BM_ReadFeed picks a kind by its position here, so a new entry also needs a wider DenseRange
// there. The functions build a feed only when called, so the table itself holds no feed text.
const std::vector<std::pair<std::string, std::function<std::string()>>>& feed_kinds() {
  static const std::vector<std::pair<std::string, std::function<std::string()>>> kinds = {
      {"plain", [] {
         return fill_feed([](int i) {
           // Bare LF endings and no UID keep an event at 49 bytes, so 5 MB holds about 100,000 of
           // them. All are in 2024, outside the window.
           return fmt::format("BEGIN:VEVENT\nDTSTART:2024{:02}{:02}T{:02}0000Z\nEND:VEVENT\n", 1 + i % 12, 1 + i % 28,
                              i % 24);
         });
       }},
      {"described", [] { return synthetic_feed(); }},
      {"recurring", [] {
         // The rules take turns while the start year runs from 1950 to 2024, so some series end
         // long before the window and others cross it. For i = 72 the start is in 2022 but UNTIL
         // is in 2020: the rule is over before it begins.
         static const char* rules[] = {"FREQ=DAILY;INTERVAL=2;UNTIL=20200101T000000Z", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=900",
                                       "FREQ=MONTHLY;BYDAY=-1FR", "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=12,20",
                                       "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=2000", "FREQ=WEEKLY;INTERVAL=3;UNTIL=20300101T000000Z"};
         return fill_feed([](int i) {
           return vevent(fmt::format("r{}@example.com", i),
                         {fmt::format("DTSTART;TZID=Europe/Berlin:{}{:02}{:02}T{:02}0000", 1950 + i % 75, 1 + i % 12,
                                      1 + i % 28, 8 + i % 9),
                          "DURATION:PT45M", std::string("RRULE:") + rules[i % 6], fmt::format("SUMMARY:Series {}", i)});
         });
       }},
      {"unmatched_begin", [] {
         std::string half = repeated_to_cap("BEGIN:VCALENDAR\r\n", "BEGIN:X-OPEN\r\n", "");
         // The cut can fall inside a line; the next step drops that partial line, so the ENDs
         // start on a line of their own.
         half.resize(kFeedSizeLimit / 2);
         half = half.substr(0, half.rfind('\n') + 1);
         // None of these ENDs has a matching BEGIN. Searching all open components for each one
         // would multiply some 180,000 BEGINs by 190,000 ENDs at 5 MB.
         return repeated_to_cap(half, "END:X-NEVER\r\n", "END:VCALENDAR\r\n");
       }},
      {"never_matching", [] {
         return fill_feed([](int i) {
           // 30 February never comes, so no match can end the search: trying each day from 1900 to
           // the window takes about 45,800 steps per event.
           return vevent(fmt::format("n{}", i), {"DTSTART;TZID=Europe/Berlin:19000101T090000",
                                                 "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"});
         });
       }},
      {"huge_count_zone", [] {
         return fill_feed([](int i) {
           // COUNT is measured from the first occurrence, so those before the window matter too.
           // 4,000,000,000 fits an unsigned 32-bit number but not a signed one. The even events
           // match just once a year, on 30 March.
           return vevent(fmt::format("c{}", i), {"DTSTART;TZID=America/New_York:19000101T090000",
                                                 i % 2 ? "RRULE:FREQ=DAILY;COUNT=4000000000"
                                                       : "RRULE:FREQ=DAILY;BYMONTH=3;BYMONTHDAY=30;COUNT=4000000000"});
         });
       }},
      {"yearly_every_weekday", [] {
         return fill_feed([](int i) {
           // With all seven weekdays a yearly rule falls on every day, about 739,000 of them from
           // year 1 to the window.
           return vevent(fmt::format("y{}", i), {"DTSTART:00010101T090000Z",
                                                 i % 2 ? "RRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU"
                                                       : "RRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=4000000000"});
         });
       }},
      {"one_5MB_rule", [] {
         // The head ends in a first weekday and each item begins with a comma, so the list stays
         // well formed at any length: 9 entries per 30 bytes, some 1.5 million in 5 MB.
         return repeated_to_cap("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:big\r\nDTSTART:20200101T090000Z\r\n"
                                "RRULE:FREQ=YEARLY;BYDAY=MO",
                                ",MO,TU,WE,TH,FR,SA,SU,1MO,-1SU", "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
       }},
      {"exdates_5MB", [] {
         // The exceptions name 3 June once and 2 June over and over, which are the daily series'
         // two occurrences in the window.
         return repeated_to_cap("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:ex\r\nDTSTART;TZID=Europe/Berlin:19500101T090000\r\n"
                                "RRULE:FREQ=DAILY\r\nEXDATE;TZID=Europe/Berlin:20250603T090000",
                                ",19990101T090000,20250602T090000", "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
       }},
      {"all_in_window", [] {
         return fill_feed([](int i) {
           // Start times repeat after 120 events, but each UID is different, so these are separate
           // meetings at the same moment, each with a link to find.
           return vevent(fmt::format("w{}", i), {fmt::format("DTSTART:20250602T{:02}{:02}00Z", i % 24, i % 60),
                                                 "SUMMARY:Crowded", "LOCATION:https://acme.zoom.us/j/8123456789"});
         });
       }},
  };
  return kinds;
}

// Peak resident memory since the last reset, in KiB (Linux: writing 5 to clear_refs resets it).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
long long peak_memory_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number starts after the 6 characters of the label; stoll skips the blanks before it and
    // stops at the unit. Without such a line the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}
// What is resident now, which can be below the peak; BM_ReadFeed uses it as the baseline.
long long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// The first callback refuses every level and the second discards the record, so that log output
// does not weigh on the timings.
void quiet_logs() {
  orvak::log::install_backend({[](std::string_view, orvak::log::Level) { return false; },
                               [](const orvak::log::Record&) {}});
}

void BM_ParseFiveMiBFeed(benchmark::State& state) {
  quiet_logs();
  std::string feed = synthetic_feed();
  for (auto _ : state) benchmark::DoNotOptimize(parse_ics(feed, kFrom, kTo));
  state.counters["bytes"] = static_cast<double>(feed.size());
  // Counted after the timed loop and without a window, so this describes the feed, not the
  // meetings found in it.
  state.counters["events"] = static_cast<double>(read_calendar(feed).events.size());
}
BENCHMARK(BM_ParseFiveMiBFeed)->Unit(benchmark::kMillisecond);

void BM_ReadFeed(benchmark::State& state) {
  quiet_logs();
  const auto& [name, make] = feed_kinds()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  // Built before the peak is reset, so the memory used in making the feed is not charged to the
  // reading.
  const std::string feed = make();
  const int64_t now = utc_ms(2025, 6, 2);
  // The desktop's bounds: those of a fetch with its default options.
  FeedLimits limits;
  limits.time_limit = FetchOptions{}.read_limit;
  ParsedFeed parsed;
  // The order matters: reset, take the baseline with the feed already held, read once untimed,
  // then take the peak before the timed loop can raise it.
  reset_peak_memory();
  const long long before = resident_kib();
  parsed = parse_ics_feed(feed, now - 3'600'000, now + 48 * 3'600'000, limits);
  const long long peak = peak_memory_kib();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_ics_feed(feed, now - 3'600'000, now + 48 * 3'600'000, limits));
  }
  state.counters["bytes"] = static_cast<double>(feed.size());
  state.counters["meetings"] = static_cast<double>(parsed.events.size());
  state.counters["cut_short"] = parsed.error ? 1 : 0;
  // Clamped at 0 for a peak that is missing or below the baseline. A baseline of 60,000 KiB and a
  // peak of 91,200 give 30.5 MiB.
  state.counters["peak_MiB"] = static_cast<double>(std::max(0LL, peak - before)) / 1024.0;
}
BENCHMARK(BM_ReadFeed)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_WorstCaseMaster(benchmark::State& state) {
  quiet_logs();
  // No COUNT or UNTIL, and a start in 1600: about 155,000 daily occurrences come before the
  // window.
  std::string feed =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:worst\r\nDTSTART;TZID=Europe/Berlin:16000103T090000\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_ics(feed, kFrom, kTo));
}
BENCHMARK(BM_WorstCaseMaster)->Unit(benchmark::kMillisecond);

void BM_FindJoinUrl(benchmark::State& state) {
  // Parsed once, outside the timing. A document link comes before the meeting link in the
  // description, so taking the first URL would be wrong.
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
  // Answers any path after one second, so three fetches in a row would need at least 3 s; the
  // target can only be met by overlapping them.
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    res.set_content("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250602T100000Z\r\nEND:VEVENT\r\n"
                    "END:VCALENDAR\r\n",
                    "text/calendar");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until the server is stopped, hence its own thread; the port is
  // already known from the bind.
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetch_calendar({base + "/1.ics", base + "/2.ics", base + "/3.ics"}, kFrom, kTo));
  }
  // Stop comes first: it lets the listening thread return, without which the join would wait
  // forever.
  server.stop();
  thread.join();
}
// Real time, because the fetches mostly wait and CPU time would hide the delay.
BENCHMARK(BM_ThreeSlowFeeds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
