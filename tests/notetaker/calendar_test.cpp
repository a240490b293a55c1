// The calendar cache through the command table, fed by an iCalendar feed served over HTTPS on
// 127.0.0.1: the upcoming list never fetches, a refresh keeps the hour behind in the cache but
// answers and sends only what has not ended, a feed that fails empties the cache, and each
// failing link's reason is kept beside it until a good fetch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "tests/notetaker/feed_server.h"
#include "settings/settings.h"
#include "tests/notetaker/meeting_fixture.h"
#include "tests/support/command_table.h"

using namespace orvak;
using namespace orvak::notetaker;
using orvak::notetaker::test::FeedEvent;
using orvak::notetaker::test::FeedServer;
using orvak::notetaker::test::NotetakerRig;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;  // whole seconds: the feed's times are too
constexpr std::int64_t kMinute = 60'000, kHour = 3'600'000;

class CalendarCache : public ::testing::Test, public NotetakerRig {
protected:
  static void SetUpTestSuite() { certs = new orvak::test::TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(certs->ok());
    real_clock = false;
    now_ms = kNow;
  }
  void start(std::vector<std::string> urls) {
    NotetakerSettings s;
    s.calendar_urls = std::move(urls);
    write_settings(s);
    NotetakerServices services = this->services();
    services.calendar_fetch.ca_file = certs->ca();
    if (fetch_timeout) services.calendar_fetch.timeout = *fetch_timeout;
    n = make(std::move(services));
    ASSERT_NE(n, nullptr);
    app.manage_once(n);
    orvak::test::install_command_table(app);
  }
  json ok(const std::string& name) {
    auto r = app.invoke_command(name, "{}");
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return r.ok ? json::parse(r.json) : json();
  }
  static std::vector<std::string> titles(const json& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["title"]);
    return out;
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("notetaker-calendar")) out.push_back(e.payload_json);
    return out;
  }

  static orvak::test::TestCertificates* certs;
  std::optional<std::chrono::milliseconds> fetch_timeout;
  FeedServer server{*certs};
  std::shared_ptr<Notetaker> n;
};
orvak::test::TestCertificates* CalendarCache::certs = nullptr;

TEST_F(CalendarCache, WithoutLinksARefreshFetchesNothingAndSendsAnEmptyList) {
  start({});
  EXPECT_TRUE(n->calendar_refresh_due());
  EXPECT_EQ(ok("notetaker_refresh_calendar"), json::array());
  EXPECT_FALSE(n->calendar_refresh_due()) << "the refresh is stamped all the same";
  EXPECT_EQ(sent(), std::vector<std::string>{"[]"});
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(CalendarCache, ARefreshKeepsTheHourBehindAndAnswersWhatHasNotEnded) {
  server.serve({{"past", "Ended half an hour ago", kNow - kHour, kNow - 30 * kMinute, ""},
                {"edge", "Ends now", kNow - kHour, kNow, ""},
                {"on", "Under way", kNow - 10 * kMinute, kNow + 20 * kMinute, "URL:https://meet.google.com/abc-defg-hij\r\n"},
                {"far", "In 47 hours", kNow + 47 * kHour, kNow + 48 * kHour, ""},
                {"beyond", "In 49 hours", kNow + 49 * kHour, kNow + 50 * kHour, ""}});
  start({server.url()});
  EXPECT_EQ(ok("notetaker_upcoming"), json::array()) << "nothing before the first refresh";
  EXPECT_EQ(server.requests(), 0) << "the upcoming list never fetches";

  const json answer = ok("notetaker_refresh_calendar");
  EXPECT_EQ(titles(answer), (std::vector<std::string>{"Under way", "In 47 hours"}));
  EXPECT_EQ(answer[0]["join_url"], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(server.requests(), 1);
  std::vector<std::string> cached;
  for (const auto& e : n->calendar_events()) cached.push_back(e.title);
  EXPECT_EQ(cached, (std::vector<std::string>{"Ended half an hour ago", "Ends now", "Under way", "In 47 hours"}));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(json::parse(sent()[0]), answer);
  EXPECT_EQ(ok("notetaker_upcoming"), answer);

  // Time passes: the upcoming list follows the clock without a fetch.
  now_ms = kNow + 20 * kMinute;
  EXPECT_EQ(titles(ok("notetaker_upcoming")), std::vector<std::string>{"In 47 hours"});
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(CalendarCache, AFeedThatFailsEmptiesTheCacheAndIsTriedAgainAfterFiveMinutes) {
  auto mono = std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(std::chrono::hours(1));
  server.serve({{"on", "Under way", kNow - 10 * kMinute, kNow + 20 * kMinute, ""}});
  NotetakerSettings s;
  s.calendar_urls = {server.url()};
  write_settings(s);
  NotetakerServices services = this->services();
  services.calendar_fetch.ca_file = certs->ca();
  services.monotonic_clock = [mono] { return std::chrono::steady_clock::time_point(mono->load()); };
  n = make(std::move(services));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->refresh_calendar().size(), 1u);
  server.fail_with(500);
  *mono = mono->load() + std::chrono::seconds(300);
  EXPECT_FALSE(n->calendar_refresh_due());
  *mono = mono->load() + std::chrono::milliseconds(1);
  EXPECT_TRUE(n->calendar_refresh_due());
  EXPECT_TRUE(n->refresh_calendar().empty());
  EXPECT_TRUE(n->calendar_events().empty()) << "the previous cache is not kept";
  EXPECT_FALSE(n->calendar_refresh_due());
  EXPECT_EQ(sent().back(), "[]");
}

TEST_F(CalendarCache, EachFailingLinkKeepsItsReasonUntilItIsFetchedWell) {
  server.fail_with(404);
  // Nothing listens on port 1 of this machine: the connection is refused at once.
  const std::string refused = "https://127.0.0.1:1/calendar.ics";
  start({server.url(), refused});
  EXPECT_EQ(ok("notetaker_calendar_errors"), json::array()) << "nothing is known before the first refresh";

  EXPECT_EQ(ok("notetaker_refresh_calendar"), json::array());
  const json both =
      json::parse(R"([{"url":")" + server.url() + R"(","error":"HTTP 404 Not Found","kind":"http_status","status":404},)" +
                  R"({"url":")" + refused + R"(","error":"Couldn't connect to server","kind":"connection_refused","status":null}])");
  EXPECT_EQ(ok("notetaker_calendar_errors"), both) << "in the order of the settings' links";

  server.serve({{"on", "Under way", kNow - 10 * kMinute, kNow + 20 * kMinute, ""}});
  EXPECT_EQ(titles(ok("notetaker_refresh_calendar")), std::vector<std::string>{"Under way"});
  EXPECT_EQ(ok("notetaker_calendar_errors"), json::array({both[1]})) << "the good fetch cleared its link's error";

  // A link taken out of the settings shows no error, before any refresh.
  NotetakerSettings s = n->settings();
  s.calendar_urls = {server.url()};
  ASSERT_TRUE(n->save_settings(s));
  EXPECT_EQ(ok("notetaker_calendar_errors"), json::array());
}

// A feed that hangs holds up no other: the meetings of the feeds that answered reach the cache
// and the pages while the refresh still waits; the hanging feed's answer then completes it.
TEST_F(CalendarCache, FeedsThatAnswerAreShownWhileAnotherStillHangs) {
  server.serve({{"on", "Under way", kNow - 10 * kMinute, kNow + 20 * kMinute, ""}});
  const std::string held = server.url("/held.ics?second");
  // The hanging feed must not reach its time-out however slow the machine is: the test lets it go.
  fetch_timeout = std::chrono::minutes(5);
  start({server.url(), held});
  std::vector<calendar::CalendarEvent> answer;
  std::atomic<bool> finished{false};
  std::thread refreshing([&] {
    answer = n->refresh_calendar();
    finished = true;
  });
  const bool shown = orvak::test::wait_until([&] { return !sent().empty() && server.held() == 1; }, std::chrono::seconds(30));
  // What the pages had while the feed still hung; the refresh is then let finish either way.
  const std::vector<std::string> early = sent();
  const json upcoming_then = ok("notetaker_upcoming");
  const bool finished_then = finished;
  server.let_go();
  refreshing.join();
  ASSERT_TRUE(shown) << "nothing was sent while one feed hung";
  EXPECT_FALSE(finished_then) << "the refresh still waits for the hanging feed";
  EXPECT_EQ(titles(json::parse(early[0])), std::vector<std::string>{"Under way"});
  EXPECT_EQ(titles(upcoming_then), std::vector<std::string>{"Under way"});
  EXPECT_EQ(answer.size(), 1u) << "the same meeting from both links is one";
  EXPECT_EQ(titles(json::parse(sent().back())), std::vector<std::string>{"Under way"});
}

}  // namespace
