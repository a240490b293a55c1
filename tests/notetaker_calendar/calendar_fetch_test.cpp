/*
 * Runs the calendar fetcher end to end against a real HTTPS server on the loopback address. Each
 * test builds links with the server's url(), passes them to the fetcher with the test CA file,
 * then compares the events, the reported failures, the captured log lines and the requests the
 * server saw. What the server answers depends on the request path alone, so a test picks a
 * behaviour by picking a path. Handlers run on the server's own threads and share the request list
 * and the gate counters with the test thread, under one mutex. Handlers that stall must be
 * released before the server is joined.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "notetaker/calendar/calendar_fetch.h"
#include "tests/notetaker_calendar/calendar_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait.h"

namespace orvak::notetaker {
namespace {

using testing::ids;
using testing::utc_ms;

// The window passed to the fetcher covers the year 2025 in UTC, as epoch milliseconds. The
// server's feeds date their events inside it, so an event absent from a result was lost for
// another reason than its date.
const int64_t kFrom = utc_ms(2025, 1, 1);
const int64_t kTo = utc_ms(2026, 1, 1);

// Wraps one event of three lines in a calendar. The dtstart text ends up in the event's id: UID
// "x" at 20250105T100000Z is expected back as "x_2025-01-05T10:00:00Z".
std::string feed(const std::string& uid, const std::string& summary, const std::string& dtstart) {
  return testing::feed_of_events({{"UID:" + uid, "SUMMARY:" + summary, "DTSTART:" + dtstart}});
}

// A feed of exactly `size` bytes: one event, then padding lines outside every component.
std::string feed_of_size(std::size_t size) {
  // The size must be at least that of this one-event feed, since the loop can add bytes but not
  // take them away.
  std::string body = feed("big", "Big", "20250301T100000Z");
  while (body.size() < size) {
    std::size_t room = size - body.size();
    // A padding line is "X-P:" (4 bytes), line - 6 letters and CR LF (2 bytes), which is exactly
    // `line` bytes. With 75 bytes to go, one pass writes 70 and leaves 5, which the short branch
    // handles.
    std::size_t line = std::min<std::size_t>(room, 70);
    if (line < 9) {  // too short for "X-P:" and CR LF: pad the last line instead
      // Inserting before the final CR LF lengthens the last line by exactly the bytes still needed
      // and keeps its line end whole.
      body.insert(body.size() - 2, std::string(room, 'p'));
      break;
    }
    body += "X-P:" + std::string(line - 6, 'p') + "\r\n";
  }
  return body;
}

using test::TestCertificates;

// Taken down by the handler thread, so that a test can check afterwards what the client sent.
struct SeenRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

// Feeds served over HTTPS on 127.0.0.1. Stalling handlers wait, bounded, until the test ends.
class FeedServer {
public:
  // The port is bound here, before the listening thread starts, so url() has a real port number by
  // the time the constructor ends. Waiting for is_running() keeps a test from sending its first
  // request, or from stopping the server, before it listens.
  explicit FeedServer(const TestCertificates& certs)
      : server_(certs.cert().c_str(), certs.server_key().c_str()) {
    // One catch-all pattern sends each GET to handle(), which makes the request list complete,
    // unknown paths included.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test::wait_until([this] { return server_.is_running(); });
  }
  // The order matters: first wake the stalled handlers, then stop, then join. Without the release,
  // the join would sit through what is left of a /hang.ics wait, up to 20 seconds.
  ~FeedServer() {
    {
      // The flag changes under the same mutex the waiters use, so a handler cannot test it, miss
      // the notification and then sleep on.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path, const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, because handler threads may still be appending.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Counts the gate requests that saw all three arrive. Handlers that gave up or were released at
  // shutdown are not in it.
  int gate_opened() const {
    std::lock_guard lock(mu_);
    return gate_opened_;
  }

private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    {
      // The lock ends with this block. The gate and hang branches lock the same non-recursive
      // mutex again, and holding it while answering would make the handlers run one at a time.
      std::lock_guard lock(mu_);
      requests_.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
    }
    // The path comes without its query string, so "/hang.ics?token=..." still picks the /hang.ics
    // branch.
    const std::string& p = req.path;
    if (p == "/x.ics") {
      res.set_content(feed("x", "X", "20250105T100000Z"), "text/calendar");
    } else if (p == "/a.ics" || p == "/b.ics" || p == "/c.ics") {
      std::string name(1, p[1]);
      // The days run against the order of the names: a is on the 3rd, b on the 1st, c on the 2nd.
      // Results in link order and results in time order therefore look different.
      std::string day = p == "/a.ics" ? "03" : p == "/b.ics" ? "01" : "02";
      res.set_content(feed(name, name, "202502" + day + "T100000Z"), "text/calendar");
    } else if (p == "/exact.ics" || p == "/over.ics") {
      // One byte separates the two bodies: /exact.ics has the limit itself, /over.ics the limit
      // plus one.
      res.set_content(feed_of_size(calendar::kFeedSizeLimit + (p == "/over.ics" ? 1 : 0)), "text/calendar");
    } else if (p == "/exact-chunked.ics" || p == "/over-chunked.ics") {
      // The provider runs after this handler has returned, so the body is held by a shared pointer
      // that the lambda copies. A local string would be gone by then.
      auto body = std::make_shared<std::string>(feed_of_size(calendar::kFeedSizeLimit + (p == "/over-chunked.ics" ? 1 : 0)));
      // Chunked answers carry no Content-Length, so the client can learn that the feed is too
      // large only by counting what it receives.
      res.set_chunked_content_provider("text/calendar", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // Sends at most 65,536 bytes a call, with the last piece cut to what remains. The next
        // call then finds the offset at the end and finishes the answer.
        std::size_t n = std::min<std::size_t>(65'536, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else if (p == "/invalid-utf8.ics") {
      // Three bytes here cannot be read as UTF-8: E9 is followed by a space, and FF and FE never
      // occur in UTF-8.
      res.set_content(feed("u", "Caf\xE9 \xFF\xFEok", "20250106T100000Z"), "text/calendar");
    } else if (p == "/page.html") {
      res.set_content("<!DOCTYPE html>\n<html><body>Sign in to see this calendar</body></html>", "text/html");
    } else if (p == "/empty.ics") {
      res.set_content("", "text/calendar");
    } else if (p == "/loop.ics") {
      // Redirects to itself, so the client stops only when its own redirect limit is reached.
      res.set_redirect("/loop.ics");
    } else if (p == "/crowded.ics") {
      std::vector<std::vector<std::string>> events;
      // 5,100 events with different UIDs at one instant inside the window, 100 more than the 5,000
      // meetings the fetcher reports as its bound.
      for (int i = 0; i < 5'100; ++i) events.push_back({"UID:c" + std::to_string(i), "DTSTART:20250301T100000Z"});
      res.set_content(testing::feed_of_events(events), "text/calendar");
    } else if (p == "/to-ftp.ics") {
      res.set_redirect("ftp://127.0.0.1:21/x.ics");
    } else if (p == "/to-x.ics") {
      res.set_redirect("/x.ics");
    } else if (p.rfind("/gate-", 0) == 0) {
      // Answers only once all three gate requests are in: feeds fetched one after another
      // would never all arrive.
      std::unique_lock lock(mu_);
      ++gate_arrivals_;
      cv_.notify_all();
      // Each arrival wakes the earlier ones, and the third makes the condition true for all of
      // them. The wait gives up the mutex while it sleeps, which lets the next handler in. Ten
      // seconds bound it if the requests come one by one.
      bool all = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return gate_arrivals_ >= 3 || released_; });
      // The wait also ends with true on release, so the arrivals are tested again before the gate
      // counts as opened.
      if (all && gate_arrivals_ >= 3) ++gate_opened_;
      lock.unlock();
      // Characters 1 to 6 of "/gate-1" give the UID "gate-1". The feed is sent even when the gate
      // did not open, so the events alone do not show that the fetches overlapped.
      res.set_content(feed(p.substr(1, 6), "Gate", "20250301T100000Z"), "text/calendar");
    } else if (p == "/hang.ics") {
      std::unique_lock lock(mu_);
      // Twenty seconds is well past the 5-second timeout of the tests that use this path, so the
      // client gives up first.
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      res.status = 503;
    } else if (p == "/private/secret.ics") {
      res.status = 500;
    } else {
      res.status = 404;
    }
  }

  // Each test has its own server, so the request list and the gate counters start empty and a test
  // can compare exact counts.
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int gate_arrivals_ = 0;
  int gate_opened_ = 0;
  std::vector<SeenRequest> requests_;
};

// The members are built in the order they are declared and destroyed in reverse. The environment
// is therefore set before the server starts, and the log capture outlives the server.
class CalendarFetch : public ::testing::Test {
protected:
  // The certificates are made once for the suite, before the first fixture object exists. The
  // server member dereferences this pointer while it is being built, so it must be set by then.
  static void SetUpTestSuite() { certs_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // Fetches over the fixed window while trusting the test CA. Tests that need the failure list, a
  // read limit or untrusted certificates call the calendar functions directly.
  std::vector<calendar::CalendarEvent> fetch(const std::vector<std::string>& urls,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    calendar::FetchOptions options;
    options.ca_file = certs_->ca();
    options.timeout = timeout;
    return calendar::fetch_calendar(urls, kFrom, kTo, options);
  }

  // The server is on 127.0.0.1: a proxy from the environment must not stand in between.
  test::ScopedEnv no_proxy_{{{"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
                             {"HTTP_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                             {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}, {"TZ", "UTC"}}};
  test::LogCapture logs_;
  static TestCertificates* certs_;
  FeedServer server_{*certs_};
};

TestCertificates* CalendarFetch::certs_ = nullptr;

// Surrounding blanks go, and webcal or webcals in any case shown becomes https, while an accepted
// http or https link keeps its own spelling, capitals included. The path keeps its case too. A
// link with another scheme, no scheme or a single slash gives no value.
TEST(CalendarFeedUrls, Normalisation) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"webcal://example.com/a.ics", "https://example.com/a.ics"},
      {"WEBCAL://example.com/A.ics?x=1", "https://example.com/A.ics?x=1"},
      {"Webcals://example.com/a.ics", "https://example.com/a.ics"},
      {"http://example.com/a.ics", "http://example.com/a.ics"},
      {"  HTTPS://example.com/a.ics \t", "HTTPS://example.com/a.ics"},
      {"ftp://example.com/a.ics", std::nullopt},
      {"example.com/a.ics", std::nullopt},
      {"webcal:/example.com/a.ics", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(calendar::normalize_feed_url(in), out) << in;
}

TEST_F(CalendarFetch, WebcalIsFetchedOverHttpsWithTheFeedHeaders) {
  auto events = fetch({"webcal://127.0.0.1:" + server_.url("/x.ics").substr(std::string("https://127.0.0.1:").size())});
  EXPECT_EQ(ids(events), (std::vector<std::string>{"x_2025-01-05T10:00:00Z"}));
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/x.ics");
  EXPECT_EQ(seen[0].accept, "text/calendar, text/plain, */*");
  EXPECT_EQ(seen[0].user_agent, "Orvak-Notetaker/1.0");
}

// Links that cannot be used are logged one by one and skipped, and the good link after them still
// gives its event. The single request the server saw is the one for /x.ics.
TEST_F(CalendarFetch, EmptyListAndInvalidLinks) {
  EXPECT_TRUE(fetch({}).empty());
  auto events = fetch({"ftp://127.0.0.1/x.ics", "", "webcal:/127.0.0.1/x.ics", server_.url("/x.ics")});
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(logs_.count("calendar: ignoring invalid calendar URL"), 3);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// One feed's failure must not cost the others their events. The log line names the host and the
// reason, not the path.
TEST_F(CalendarFetch, FailedStatusIsLoggedWithItsReasonAndOthersStillCount) {
  auto events = fetch({server_.url("/missing.ics"), server_.url("/x.ics")});
  EXPECT_EQ(ids(events), (std::vector<std::string>{"x_2025-01-05T10:00:00Z"}));
  EXPECT_TRUE(logs_.contains("calendar: fetching feed from 127.0.0.1 failed: HTTP 404 Not Found"));
}

TEST_F(CalendarFetch, EachLinkThatGivesNothingIsReportedAsGivenWithItsReason) {
  // The leading blanks and the query stay in the expected key below: a failure carries the link as
  // the caller wrote it, not in its normalised form, so that the caller can match it to its own
  // list.
  const std::string missing = "  " + server_.url("/missing.ics?token=abc");
  calendar::FetchOptions options;
  options.ca_file = certs_->ca();
  options.timeout = std::chrono::seconds(5);
  auto fetched = calendar::fetch_calendar_feeds({missing, server_.url("/x.ics"), "ftp://127.0.0.1/x.ics",
                                                 server_.url("/private/secret.ics"), server_.url("/hang.ics")},
                                                kFrom, kTo, options);
  EXPECT_EQ(ids(fetched.events), (std::vector<std::string>{"x_2025-01-05T10:00:00Z"}));
  std::map<std::string, std::string> failures;
  // emplace reports whether the key was new, so a link reported twice fails here instead of being
  // folded into one entry. Comparing maps also leaves the order of the failures open.
  for (const auto& f : fetched.failures) EXPECT_TRUE(failures.emplace(f.url, f.error).second) << f.url;
  EXPECT_EQ(failures, (std::map<std::string, std::string>{{missing, "HTTP 404 Not Found"},
                                                          {"ftp://127.0.0.1/x.ics", "not an http, https or webcal link"},
                                                          {server_.url("/private/secret.ics"), "HTTP 500 Internal Server Error"},
                                                          {server_.url("/hang.ics"), "Timeout was reached"}}));
  // What the pages word in the user's language: the kind, and the status of an HTTP failure.
  std::map<std::string, std::pair<std::string, std::optional<long>>> kinds;
  // A status accompanies HTTP failures only. A bad link and a timeout have none, which is not the
  // same as zero.
  for (const auto& f : fetched.failures) kinds[f.url] = {calendar::feed_failure_kind_name(f.kind), f.status};
  EXPECT_EQ(kinds, (std::map<std::string, std::pair<std::string, std::optional<long>>>{
                       {missing, {"http_status", 404}},
                       {"ftp://127.0.0.1/x.ics", {"bad_link", std::nullopt}},
                       {server_.url("/private/secret.ics"), {"http_status", 500}},
                       {server_.url("/hang.ics"), {"timeout", std::nullopt}}}));
  // Quotes inside a link must come out escaped, and a missing status is written as null rather
  // than dropped, so each object has the same four keys.
  EXPECT_EQ(calendar::failures_to_json({{"https://h/a \"b\"", "HTTP 404 Not Found", calendar::FeedFailureKind::http_status, 404},
                                        {"x", "Timeout was reached", calendar::FeedFailureKind::timeout, std::nullopt}}),
            R"([{"url":"https://h/a \"b\"","error":"HTTP 404 Not Found","kind":"http_status","status":404},)"
            R"({"url":"x","error":"Timeout was reached","kind":"timeout","status":null}])");
  EXPECT_EQ(calendar::failures_to_json({}), "[]");
}

TEST_F(CalendarFetch, AnswersThatAreNoCalendarAndFeedsCutShortAreReported) {
  calendar::FetchOptions options;
  options.ca_file = certs_->ca();
  // The bound under test is the count of meetings: a busy machine must not reach the time one
  // first.
  options.read_limit = std::chrono::hours(1);
  // Four links fail in different ways although the server answers each one: a web page, a body
  // with no calendar in it, an endless redirect, and a feed with too many meetings.
  auto fetched = calendar::fetch_calendar_feeds({server_.url("/page.html"), server_.url("/empty.ics"),
                                                 server_.url("/loop.ics"), server_.url("/crowded.ics"),
                                                 server_.url("/x.ics")},
                                                kFrom, kTo, options);
  std::map<std::string, std::string> failures;
  for (const auto& f : fetched.failures) EXPECT_TRUE(failures.emplace(f.url, f.error).second) << f.url;
  EXPECT_EQ(failures,
            (std::map<std::string, std::string>{
                {server_.url("/page.html"), "not an iCalendar feed (the answer is a web page)"},
                {server_.url("/empty.ics"), "not an iCalendar feed"},
                {server_.url("/loop.ics"), "Number of redirects hit maximum amount"},
                {server_.url("/crowded.ics"), "more than 5000 meetings fall in the time window; the rest were left out"}}));
  std::map<std::string, std::string> kinds;
  for (const auto& f : fetched.failures) kinds[f.url] = calendar::feed_failure_kind_name(f.kind);
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{server_.url("/page.html"), "web_page"},
                                                       {server_.url("/empty.ics"), "not_calendar"},
                                                       {server_.url("/loop.ics"), "other"},
                                                       {server_.url("/crowded.ics"), "other"}}));
  // The feed cut short still gives what it was read for; the good one all of its meeting.
  EXPECT_EQ(fetched.events.size(), 5'001u);
  EXPECT_TRUE(logs_.contains("calendar: fetching feed from 127.0.0.1 failed: not an iCalendar feed (the answer is a web page)"));
  EXPECT_TRUE(logs_.contains("calendar: reading feed from 127.0.0.1 stopped early: more than 5000 meetings"));
}

// A feed of exactly the limit is read, and one byte more refuses the whole feed, with or without a
// declared length. The two ways are tested apart because a check of Content-Length alone would let
// the chunked feed through.
TEST_F(CalendarFetch, SizeLimitWithAndWithoutContentLength) {
  struct Case {
    std::string path;
    bool parsed;
  };
  for (const Case& c : std::vector<Case>{{"/exact.ics", true}, {"/over.ics", false}, {"/exact-chunked.ics", true},
                                         {"/over-chunked.ics", false}}) {
    // Without clearing, the message left by /over.ics would still be there when /exact-chunked.ics
    // is checked.
    logs_.clear();
    auto events = fetch({server_.url(c.path)});
    EXPECT_EQ(events.size(), c.parsed ? 1u : 0u) << c.path;
    EXPECT_EQ(logs_.contains("calendar: fetching feed from 127.0.0.1 failed: feed larger than 5 MB"), !c.parsed)
        << c.path;
  }
}

// Each of the three bad bytes becomes one U+FFFD and the text around them survives, so a single
// wrong byte does not cost the event or its title.
TEST_F(CalendarFetch, InvalidUtf8BecomesReplacementCharacters) {
  auto events = fetch({server_.url("/invalid-utf8.ics")});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Caf\uFFFD \uFFFD\uFFFDok");
}

// A redirect to another path is followed, while one that leaves for ftp ends as a failure. The
// second half checks for a single log line, so the log is cleared in between.
TEST_F(CalendarFetch, RedirectsStayOnHttp) {
  EXPECT_EQ(ids(fetch({server_.url("/to-x.ics")})), (std::vector<std::string>{"x_2025-01-05T10:00:00Z"}));
  logs_.clear();
  EXPECT_TRUE(fetch({server_.url("/to-ftp.ics")}).empty());
  EXPECT_EQ(logs_.count("calendar: fetching feed from 127.0.0.1 failed: "), 1);
}

TEST_F(CalendarFetch, UntrustedCertificateFails) {
  // Called with default options, without the test CA file. The certificate cannot be verified, so
  // the feed that loads in the other tests gives nothing here.
  EXPECT_TRUE(calendar::fetch_calendar({server_.url("/x.ics")}, kFrom, kTo).empty());
  EXPECT_EQ(logs_.count("calendar: fetching feed from 127.0.0.1 failed: "), 1);
}

TEST_F(CalendarFetch, HangingFeedIsCutOffByTheTimeout) {
  // The limit holds for every feed, so it must leave a busy machine time to serve the good one.
  auto events = fetch({server_.url("/hang.ics"), server_.url("/x.ics")}, std::chrono::seconds(5));
  EXPECT_EQ(ids(events), (std::vector<std::string>{"x_2025-01-05T10:00:00Z"}));
  EXPECT_TRUE(logs_.contains("calendar: fetching feed from 127.0.0.1 failed: Timeout was reached"));
}

TEST_F(CalendarFetch, FeedsAreMergedOrderedAndDeduplicated) {
  // /a.ics is listed twice and fetched twice, four requests in all, yet its event appears once:
  // duplicates are dropped among the events, not among the links. The blanks around /c.ics are
  // trimmed.
  auto events = fetch({server_.url("/a.ics"), server_.url("/b.ics"), "  " + server_.url("/c.ics") + " ",
                       server_.url("/a.ics")});
  EXPECT_EQ(ids(events), (std::vector<std::string>{"b_2025-02-01T10:00:00Z", "c_2025-02-02T10:00:00Z",
                                                   "a_2025-02-03T10:00:00Z"}));
  EXPECT_EQ(server_.requests().size(), 4u);
  // A window that is not a window still fetches, and gives nothing.
  EXPECT_TRUE(calendar::fetch_calendar({server_.url("/a.ics")}, kTo, kFrom, calendar::FetchOptions{std::chrono::seconds(15), certs_->ca()})
                  .empty());
  EXPECT_EQ(server_.requests().size(), 5u);
}

// Each handler holds its answer until three requests are in, so a count of 3 is possible only if
// the fetches overlap. One after another, the first would wait out its ten seconds alone.
TEST_F(CalendarFetch, AllFeedsAreFetchedAtOnce) {
  auto events = fetch({server_.url("/gate-1"), server_.url("/gate-2"), server_.url("/gate-3")});
  EXPECT_EQ(server_.gate_opened(), 3);
  EXPECT_EQ(ids(events), (std::vector<std::string>{"gate-1_2025-03-01T10:00:00Z", "gate-2_2025-03-01T10:00:00Z",
                                                   "gate-3_2025-03-01T10:00:00Z"}));
}

TEST_F(CalendarFetch, HttpLinksStayPlainHttp) {
  httplib::Server plain;
  plain.Get("/x.ics", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(feed("plain", "Plain", "20250107T100000Z"), "text/calendar");
  });
  int port = plain.bind_to_any_port("127.0.0.1");
  // The thread must be stopped and joined before it goes out of scope, since destroying a joinable
  // std::thread ends the program. Checks between here and the join should stay EXPECT: a failing
  // ASSERT would return early and skip it.
  std::thread thread([&] { plain.listen_after_bind(); });
  test::wait_until([&] { return plain.is_running(); });
  std::string rest = "127.0.0.1:" + std::to_string(port) + "/x.ics";
  EXPECT_EQ(ids(fetch({"http://" + rest})), (std::vector<std::string>{"plain_2025-01-07T10:00:00Z"}));
  // webcal means HTTPS: a plain server does not answer it.
  EXPECT_TRUE(fetch({"webcal://" + rest}).empty());
  EXPECT_EQ(logs_.count("calendar: fetching feed from 127.0.0.1 failed: "), 1);
  plain.stop();
  thread.join();
}

// Feed links can carry secrets in their path or query. Three kinds of failure are provoked, an
// HTTP error, a refused redirect and a timeout, because each may word its message differently.
TEST_F(CalendarFetch, LogLinesNameTheHostOnly) {
  fetch({server_.url("/private/secret.ics?token=hunter2"), server_.url("/to-ftp.ics?token=hunter2"),
         server_.url("/hang.ics?token=hunter2")},
        std::chrono::seconds(5));
  auto records = logs_.records();
  // With no records the loop below would pass without checking anything.
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("/private"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(".ics"), std::string::npos) << r.message;
  }
  EXPECT_TRUE(logs_.contains("calendar: fetching feed from 127.0.0.1 failed: HTTP 500 Internal Server Error"));
}

}  // namespace
}  // namespace orvak::notetaker
