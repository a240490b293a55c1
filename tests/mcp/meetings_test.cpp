// upcoming_meetings: the calendars of notetaker/settings.json fetched from 127.0.0.1.

#include "tests/mcp/data_fixture.h"
#include "tests/mcp/mcp_test_util.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {
namespace {

// Times in this test are counted in milliseconds, as now_ms() gives them, so an hour is 60 * 60 *
// 1000 and kDay comes to 86'400'000.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// A system in English, whatever the machine running the tests says.
const EnvOverrides kEnglish{{"LANGUAGE", std::nullopt}, {"LC_ALL", std::string("en_US.UTF-8")}};

// The offset is plain text in the format and is not computed, so expectations built with it hold
// only while the server prints its times in UTC.
std::string utc_minute(std::int64_t ms) { return utc_text(ms, "%Y-%m-%d %H:%M +00:00"); }
// An all-day event carries a date without a time, so whatever hour ms falls on is dropped.
std::string all_day(std::int64_t ms) { return utc_text(ms, "%Y%m%d"); }

// Every test gets its own fixture, and so its own clock reading and feed server. A test stores the
// links it wants with write_calendar_settings, starts a server process on that data folder and
// compares the reply with events placed relative to now.
class MeetingsTest : public McpTest {
protected:
  // Gives only the property lines of one event, with those in more after the four fixed ones.
  // Title and uid go in unescaped, so a comma, semicolon or backslash in them would have to arrive
  // already escaped the iCalendar way.
  std::vector<std::string> event(const std::string& uid, const std::string& title, std::int64_t start, std::int64_t end,
                                 std::vector<std::string> more = {}) {
    std::vector<std::string> lines{"UID:" + uid, "SUMMARY:" + title, "DTSTART:" + ics_utc(start), "DTEND:" + ics_utc(end)};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }

  // Integer division drops the seconds: 125'000 becomes 120'000. Events then start on whole
  // minutes, the precision utc_minute prints. Members are initialized in the order they are
  // declared, so now has to stay above soon, and both above feeds, which uses them.
  const std::int64_t now = (now_ms() / 60'000) * 60'000;
  const std::int64_t soon = now + kHour;
  // Each event in work.ics tests one rule of the window: one already running, one with a link and
  // people, one declined, one over, one lasting a whole day, and two further off at 3 and 20 days.
  // The declining attendee has the same address as the calendar's name. Paths without an entry
  // here, such as missing.ics, are used by the tests as feeds that fail.
  FeedServer feeds{{
      {"/work.ics",
       feed({event("ongoing", "Ongoing call", now - kHour, now + 2 * kHour),
             event("design", "Design sync", soon, soon + kHour,
                   {"LOCATION:https://meet.google.com/abc-defg-hij", "ORGANIZER;CN=Mirel Dunca:mailto:mirel@example.com",
                    "ATTENDEE;CN=Ana Lee:mailto:ana@example.com"}),
             event("declined", "Declined review", now + 3 * kHour, now + 4 * kHour,
                   {"ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com"}),
             event("ended", "Ended earlier", now - 3 * kHour, now - 2 * kHour),
             {"UID:holiday", "SUMMARY:Holiday", "DTSTART;VALUE=DATE:" + all_day(now + kDay),
              "DTEND;VALUE=DATE:" + all_day(now + 2 * kDay)},
             event("later", "In three days", now + 3 * kDay, now + 3 * kDay + kHour),
             event("far", "In twenty days", now + 20 * kDay, now + 20 * kDay + kHour)},
            {"X-WR-CALNAME:me@example.com"})},
      {"/broken.ics", "this is not a calendar"},
  }};

  // Keeps the titles in the order of the reply, so comparing the result checks the sorting too.
  // The expectation on is_error does not stop the test: a plain-text error goes on to parse, which
  // throws after the text has been logged.
  std::vector<std::string> titles(McpProcess& server, const std::string& args) {
    ToolReply reply = call(server, "upcoming_meetings", args);
    EXPECT_FALSE(reply.is_error) << reply.text;
    const auto answer = nlohmann::json::parse(reply.text);
    std::vector<std::string> out;
    for (const auto& m : answer["meetings"]) out.push_back(m["title"]);
    return out;
  }
};

// The event that is over and the all-day one are in none of the lists, whatever the window. The
// running call is listed although it began an hour ago, because it has not ended.
TEST_F(MeetingsTest, ListsWhatLiesAheadInTheWindow) {
  // One working link stands among three that fail, so the lists below also show that a bad
  // calendar does not cost the meetings of a good one.
  write_calendar_settings(data(), {feeds.url("/work.ics"), feeds.url("/missing.ics"), feeds.url("/broken.ics"),
                                   "not a link"});
  auto server = start();
  const std::vector<std::string> one_day{"Ongoing call", "Design sync", "Declined review"};
  EXPECT_EQ(titles(*server, "{}"), one_day);
  EXPECT_EQ(titles(*server, R"({"days":0})"), one_day);
  // A number sent as text is not converted. Read as 5, it would bring in the event three days
  // away.
  EXPECT_EQ(titles(*server, R"({"days":"5"})"), one_day);
  // The request is cut to a shorter window: the event 20 days away lies inside 30 days and is
  // still not listed.
  EXPECT_EQ(titles(*server, R"({"days":30})"),
            (std::vector<std::string>{"Ongoing call", "Design sync", "Declined review", "In three days"}));

  ToolReply reply = call(*server, "upcoming_meetings");
  const auto meetings = nlohmann::json::parse(reply.text)["meetings"];
  ASSERT_EQ(meetings.size(), 3u);
  // Both sides are compared as text. The json type sorts its keys, so their order here does not
  // matter, but the order of people does: the organizer comes before the attendee. The join link
  // is taken from the event's LOCATION.
  EXPECT_EQ(meetings[1].dump(), nlohmann::json({{"declined", false},
                                                {"end", utc_minute(soon + kHour)},
                                                {"join_url", "https://meet.google.com/abc-defg-hij"},
                                                {"people", {"Mirel Dunca", "Ana Lee"}},
                                                {"start", utc_minute(soon)},
                                                {"title", "Design sync"}})
                                    .dump());
  // A declined meeting stays in the list and is only marked, so a caller has to look at this flag.
  EXPECT_EQ(meetings[2]["declined"], true);
  EXPECT_TRUE(meetings[2]["join_url"].is_null());
  // The fetch's own log records about the bad feeds never reach standard error.
  server->close_input();
  // Waiting for the exit comes before the check of standard error, since only an ended process can
  // write nothing more.
  EXPECT_EQ(server->wait(), 0);
  EXPECT_EQ(server->err(), "");
}

// The calendar fetch, and libcurl with it, loads with the first calendar request, not with the
// server: the dynamic loader's trace on standard error names them only after that request.
TEST_F(MeetingsTest, TheCalendarFetchLoadsWithTheFirstCalendarRequest) {
  write_calendar_settings(data(), {feeds.url("/work.ics")});
  // With LD_DEBUG=files the glibc loader reports each library it handles on standard error, which
  // the test searches before and after the first calendar request.
  auto server = start({{"LD_DEBUG", std::string("files")}});
  const std::string initialized = server->ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_NE(initialized.find("\"serverInfo\""), std::string::npos) << initialized;
  // Proves that the trace is on. Without it the searches for absent names below would pass on an
  // empty output.
  EXPECT_NE(server->err().find("/liborvak-mcp.so"), std::string::npos) << "no loader trace:\n" << server->err();
  // These short names match any mention at all. The search after the request uses longer forms,
  // which match a path or the loader's own file= entry.
  for (const char* library : {"liborvak-calendar.so", "libcurl"})
    EXPECT_EQ(server->err().find(library), std::string::npos) << library;
  EXPECT_EQ(titles(*server, "{}"), (std::vector<std::string>{"Ongoing call", "Design sync", "Declined review"}));
  for (const char* library : {"/liborvak-calendar.so", "file=libcurl"})
    EXPECT_NE(server->err().find(library), std::string::npos) << library;
}

// A calendar that could not be read is named, masked as the settings window shows it (a link
// that would read as another one with its place in the list), with its reason: an assistant
// must not take it for a day without meetings.
TEST_F(MeetingsTest, CalendarsThatFailAreNamedWithTheirReasons) {
  // The port is known only once the feed server runs, so the expected links are put together here.
  const std::string host = "127.0.0.1:" + std::to_string(feeds.port());
  write_calendar_settings(data(), {feeds.url("/broken.ics"), feeds.url("/missing.ics")});
  // The mask keeps the host and the last six characters: broken.ics ends as en.ics. The errors
  // follow the order of the stored links, and meetings is present even when empty.
  EXPECT_EQ(call_once("upcoming_meetings", "{}", kEnglish).text,
            R"({"calendar_errors":[{"error":"The link does not lead to a calendar.","link":")" + host +
                R"(/••••••en.ics"},{"error":"The calendar's server answered with error 404.","link":")" + host +
                R"(/••••••ng.ics"}],"meetings":[]})");

  // The same failing link stands in places 2 and 8. It is reported once, under its first place,
  // which is why six errors come from seven failing entries.
  write_calendar_settings(data(), {feeds.url("/work.ics?token=s3cret"), feeds.url("/status-500.ics"),
                                   feeds.url("/hang.ics"), feeds.url("/huge.ics"), feeds.url("/loop.ics"),
                                   feeds.url("/page.html"), "not a link", feeds.url("/status-500.ics")});
  ToolReply reply = call_once("upcoming_meetings", "{}", kEnglish);
  ASSERT_FALSE(reply.is_error) << reply.text;
  const auto answer = nlohmann::json::parse(reply.text);
  EXPECT_EQ(answer["meetings"].size(), 3u);
  auto named = [&](const std::string& error, const std::string& link) {
    return nlohmann::json({{"error", error}, {"link", link}});
  };
  // The order is that of the settings and not of the failures, although the feed that hangs fails
  // later than a link refused at once. Text that is no link has no host or ending to keep and is
  // followed by the mask.
  EXPECT_EQ(answer["calendar_errors"],
            nlohmann::json::array({named("The calendar's server answered with error 500.", host + "/••••••00.ics (link 2)"),
                                   named("The calendar's server did not answer in time.", host + "/••••••ng.ics"),
                                   named("The calendar is larger than 5 MB.", host + "/••••••ge.ics"),
                                   // a failure the interface has no words for keeps the log's
                                   named("Number of redirects hit maximum amount", host + "/••••••op.ics"),
                                   named("The link leads to a web page, not to a calendar.", host + "/••••••e.html"),
                                   named("This is not an http, https or webcal link.", "not a link••••••")}));
  // The link's secret never reaches the assistant.
  EXPECT_EQ(reply.text.find("s3cret"), std::string::npos);
  EXPECT_EQ(reply.text.find("/work.ics"), std::string::npos);
}

// The reasons speak the person's interface language: the stored one, else the system's.
TEST_F(MeetingsTest, CalendarErrorsSpeakThePersonsLanguage) {
  const std::string host = "127.0.0.1:" + std::to_string(feeds.port());
  // The first and third link differ only in their folder, which the mask hides, so each needs its
  // place in the list. The one between them reads like no other and gets none.
  write_calendar_settings(data(), {feeds.url("/missing.ics"), "not a link", feeds.url("/a/missing.ics")});
  auto errors = [&](const EnvOverrides& env) {
    ToolReply reply = call_once("upcoming_meetings", "{}", env);
    EXPECT_FALSE(reply.is_error) << reply.text;
    return nlohmann::json::parse(reply.text)["calendar_errors"];
  };
  auto named = [](const std::string& error, const std::string& link) {
    return nlohmann::json({{"error", error}, {"link", link}});
  };
  // LANGUAGE is removed so that a value set on the machine cannot outrank LC_ALL.
  EXPECT_EQ(errors({{"LANGUAGE", std::nullopt}, {"LC_ALL", std::string("fr_FR.UTF-8")}}),
            nlohmann::json::array({named("Le serveur du calendrier a répondu par l'erreur 404.", host + "/••••••ng.ics (lien 1)"),
                                   named("Ce n'est pas un lien http, https ou webcal.", "not a link••••••"),
                                   named("Le serveur du calendrier a répondu par l'erreur 404.", host + "/••••••ng.ics (lien 3)")}));
  {
    orvak::shell::HeadlessApp app(data());
    // The settings are read, changed in one field and written back whole, so the other values stay
    // as they were.
    auto s = orvak::settings::get_settings(app);
    s.app_language = "de";
    orvak::settings::write_settings(app, s);
    // On the disk now, not when the store's own timer saves it.
    orvak::settings::save_all_stores();
  }
  // The environment is still French, so a German answer shows that the stored language wins over
  // the system's.
  EXPECT_EQ(errors({{"LANGUAGE", std::nullopt}, {"LC_ALL", std::string("fr_FR.UTF-8")}})[1],
            named("Das ist kein http-, https- oder webcal-Link.", "not a link••••••"));
}

// A feed slower than three seconds is named as timed out, the others answer: an assistant is
// not held for the application's fifteen.
TEST_F(MeetingsTest, AFeedSlowerThanThreeSecondsTimesOut) {
  write_calendar_settings(data(), {feeds.url("/work.ics"), feeds.url("/slow/work.ics")});
  ToolReply reply = call_once("upcoming_meetings", "{}", kEnglish);
  ASSERT_FALSE(reply.is_error) << reply.text;
  const auto answer = nlohmann::json::parse(reply.text);
  EXPECT_EQ(answer["meetings"].size(), 3u);
  // Stops the test here when the list is empty, because reading element 0 of a constant empty
  // array is undefined.
  ASSERT_EQ(answer["calendar_errors"].size(), 1u) << reply.text;
  EXPECT_EQ(answer["calendar_errors"][0]["error"], "The calendar's server did not answer in time.");
}

// Three states give the same plain answer: a data folder without settings, a settings file that is
// not valid JSON, and a valid one with an empty list.
TEST_F(MeetingsTest, NoCalendarConnected) {
  const std::string none = "No calendar is connected in Orvak (Settings > Calendars).";
  std::filesystem::create_directories(data());
  EXPECT_EQ(call_once("upcoming_meetings").text, none);
  // The JSON breaks off inside the array. The tool treats such a file as one without calendars and
  // does not report a parse error.
  write_file(data() / "notetaker" / "settings.json", "{\"calendar_urls\": [");
  EXPECT_EQ(call_once("upcoming_meetings").text, none);
  write_calendar_settings(data(), {});
  EXPECT_EQ(call_once("upcoming_meetings").text, none);
}

}  // namespace
}  // namespace orvak::test
