// The resumable single-file download against the fake server: resume by range, servers that
// ignore or misanswer the range, size checks, stalls, cancellation and the progress throttle.

#include "managers/model/download/http_download.h"

#include <gtest/gtest.h>

#include <thread>

#include "managers/model/download/curl_transfer.h"
#include "tests/managers_model_download/download_fixture.h"
#include "tests/support/wait.h"

using namespace orvak::test;
namespace fs = std::filesystem;
using orvak::managers::model::CancelToken;

namespace {

// Tests fill this by position, so the field order is part of every call: {body, 1000, sha} means
// partial bytes, size, digest. A plain {} leaves all three absent.
struct Call {
  // Absent means the disk is left as it is, not that the file is removed; a second call in the
  // same test resumes from what the first one left.
  std::optional<std::string> partial;           // bytes in the partial file before the call
  std::optional<std::uint64_t> expected_size;
  std::optional<std::string> sha;
};

// The partial path is built from env, so env must stay declared before it.
struct HttpFixture : ::testing::Test {
  DownloadEnv env;
  fs::path partial = env.models() / "file.bin.partial";
  // Once cancelled it stays so; a test that downloads again after a cancel has to assign a new
  // one.
  CancelToken token;

  // The result has two levels: an error is a failed download, while a value tells whether the call
  // was cancelled (true) or ran to its end (false). ASSERT_TRUE(r) alone therefore accepts a
  // cancelled download, and tests that care also check *r.
  orvak::Result<bool> run(const std::string& path, const Call& r) {
    if (r.partial) write_file(partial, *r.partial);
    return dl::resumable_http_download(*env.manager, "m", env.hub.url(path), partial, r.expected_size, token, r.sha,
                                       env.ctx);
  }
  // A finished download is left under the partial name too, so this reads the outcome of complete
  // and broken transfers alike.
  std::string on_disk() const { return read_file(partial); }
  bool partial_exists() const { return fs::exists(partial); }
  // A request without a Range header is listed as an empty string, so the list keeps one entry for
  // each GET and "" means the file was asked for from its start.
  std::vector<std::string> ranges(const std::string& path) const {
    std::vector<std::string> out;
    for (auto& g : env.hub.gets(path)) out.push_back(g.range.value_or(""));
    return out;
  }
};

}  // namespace

// Only the start offset matters: the end, the total and even the dash may be missing, as in "bytes
// 400". A plus sign is accepted before digits but not alone. The largest 64-bit value,
// 18446744073709551615, still parses, and one more gives no value instead of wrapping to 0.
TEST(ContentRange, StartOffsetTable) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> start;
  };
  const std::vector<Case> cases = {
      {"bytes 1000-1999/2000", 1000},
      {"  bytes 0-9/10  ", 0},
      {"bytes\t+42-50/51", 42},
      {"bytes 400", 400},
      {"bytes */2000", std::nullopt},
      {"bytes=1000-", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes +-9/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes 18446744073709551615-", 18446744073709551615ull},
      {"bytes 18446744073709551616-", std::nullopt},
      {"bytes 1\x80-2/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::parse_content_range_start(c.value), c.start) << c.value;
}

// Codes without a standard phrase, inside the usual range (299) or outside it (999), get the same
// placeholder, so an error message never ends in a bare number.
TEST(HttpStatusText, StandardPhrasesAndUnknown) {
  EXPECT_EQ(dl::http_status_text(404), "404 Not Found");
  EXPECT_EQ(dl::http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(dl::http_status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(dl::http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(dl::http_status_text(299), "299 <unknown status code>");
  EXPECT_EQ(dl::http_status_text(999), "999 <unknown status code>");
}

// With no length from the server and no expected size, the total is reported as 0 and the
// percentage as 0.0, so a reader of these events must not divide by the total.
TEST_F(HttpFixture, FreshDownloadWithoutLengthHasNoTotal) {
  env.hub.serve({{"path", "/a"}, {"size", 5000}, {"seed", 1}, {"faults", {{"no_length", true}}}});
  auto r = run("/a", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(ranges("/a"), std::vector<std::string>{""});
  auto p = env.progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front()["downloaded"], 0);
  EXPECT_EQ(p.front()["total"], 0);
  EXPECT_EQ(p.front()["percentage"], 0.0);
  EXPECT_EQ(p.back()["downloaded"], 5000);
  EXPECT_EQ(on_disk(), FakeHub::body(5000, 1));
}

// With 400 of 1000 bytes on disk only the last 600 are fetched, yet the digest is that of the
// whole file, so the kept bytes must go into the hash as well.
TEST_F(HttpFixture, ResumesWithRangeAndAppends) {
  std::string body = FakeHub::body(1000, 2);
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 2}});
  auto r = run("/a", {body.substr(0, 400), 1000, sha256_of(body)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(ranges("/a"), std::vector<std::string>{"bytes=400-"});
  EXPECT_EQ(env.progress().front()["downloaded"], 400);
  // Every report says which of its bytes were on disk before.
  for (const auto& e : env.progress()) EXPECT_EQ(e["kept"], 400) << e.dump();
  EXPECT_EQ(env.progress().back()["downloaded"], 1000);
  EXPECT_EQ(on_disk(), body);
  // Progress was reported at least twice here, at 400 and at 1000, but a run of such reports shows
  // up as one name in this list.
  auto names = env.event_names();
  EXPECT_EQ(names, (std::vector<std::string>{"model-download-progress", "model-verification-started",
                                             "model-verification-completed"}));
}

TEST_F(HttpFixture, RangeIgnoredOrUnplacedRewritesFromZero) {
  // 200 is the whole file; 203 says nothing about where its body belongs in the file.
  for (int status : {200, 203}) {
    std::string body = FakeHub::body(1000, 3);
    env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 3}, {"faults", {{"ignore_range", true}, {"status", status}}}});
    // The filler differs from the served body, so appending to it, or leaving any of it in place,
    // would fail both the digest and the comparison below.
    auto r = run("/a", {std::string(400, 'z'), std::nullopt, sha256_of(body)});
    ASSERT_TRUE(r) << status << ": " << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(on_disk(), body) << status;
  }
}

// The request asks for byte 400 onwards but the answer claims to start at 0. Appending it would
// put the data in the wrong place, so the call fails and drops the partial file; a later call then
// begins from nothing.
TEST_F(HttpFixture, WrongContentRangeStartDeletesPartial) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 4}, {"faults", {{"range_start", 0}}}});
  auto r = run("/a", {std::string(400, 'x'), 1000, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server returned Content-Range starting at Some(0), expected 400");
  EXPECT_FALSE(partial_exists());
}

// 1200 bytes cannot be the beginning of a 1000-byte file, so no range is sent and the old content
// is replaced, including the 200 bytes beyond the new end.
TEST_F(HttpFixture, OverlongPartialStartsFresh) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 5}});
  auto r = run("/a", {std::string(1200, 'x'), 1000, std::nullopt});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ranges("/a"), std::vector<std::string>{""});
  EXPECT_EQ(on_disk(), FakeHub::body(1000, 5));
}

TEST_F(HttpFixture, FullSizePartialIsOnlyVerified) {
  std::string body = FakeHub::body(1000, 6);
  // Nothing is served under this path, so a request would fail the call. The size alone decides
  // that the file is complete, and the digest then decides whether it is good.
  auto r = run("/never", {body, 1000, sha256_of(body)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(env.hub.requests().empty());
  EXPECT_EQ(env.event_names(), (std::vector<std::string>{"model-verification-started", "model-verification-completed"}));
}

// The partial file already holds all 1000 bytes of the object, so a range from byte 1000 lies past
// its end and the server answers 416.
TEST_F(HttpFixture, Answer416) {
  std::string body = FakeHub::body(1000, 7);
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 7}});
  // With only a digest, the partial file is taken as the whole file and checked.
  auto verified = run("/a", {body, std::nullopt, sha256_of(body)});
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_FALSE(*verified);
  EXPECT_EQ(on_disk(), body);
  // With an expected size (here larger than the object), or with neither, it is deleted.
  for (auto size : {std::optional<std::uint64_t>(2000), std::optional<std::uint64_t>()}) {
    // The failed call before this one deleted the file, so each pass writes it anew.
    auto r = run("/a", {body, size, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "server object ends before the expected size (HTTP 416)");
    EXPECT_FALSE(partial_exists());
  }
}

// An error status arrives before any usable data, so it says nothing against the bytes already on
// disk and they stay for a later resume.
TEST_F(HttpFixture, ErrorStatusKeepsPartial) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"faults", {{"status", 503}}}});
  auto r = run("/a", {std::string(10, 'x'), std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server returned HTTP 503 Service Unavailable");
  EXPECT_EQ(on_disk(), std::string(10, 'x'));
  auto missing = run("/nothing-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "server returned HTTP 404 Not Found");
}

// The length in the header is compared before the file is opened for writing: 999 against 1000
// fails without leaving an empty partial file behind.
TEST_F(HttpFixture, AdvertisedLengthContradictingSizeWritesNothing) {
  env.hub.serve({{"path", "/a"}, {"size", 999}, {"seed", 8}});
  auto r = run("/a", {std::nullopt, 1000, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server advertises 999 bytes, expected 1000");
  EXPECT_FALSE(partial_exists());
}

// Without a declared length the excess shows only while the body arrives, at byte 1001. The
// content can no longer be the expected file, so nothing is kept.
TEST_F(HttpFixture, OneByteTooManyDeletesPartial) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"faults", {{"no_length", true}, {"extra_byte", true}}}});
  auto r = run("/a", {std::nullopt, 1000, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "server sent more than the expected 1000 bytes");
  EXPECT_FALSE(partial_exists());
}

// With no declared length, closing the connection is also how a body normally ends, so only the
// expected size reveals that 100 bytes are lacking. The file is deleted here, unlike after a cut
// in a body of declared length.
TEST_F(HttpFixture, EarlyCloseIsIncomplete) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"faults", {{"no_length", true}, {"send_bytes", 900}}}});
  auto r = run("/a", {std::nullopt, 1000, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download incomplete: expected 1000 bytes, got 900");
  EXPECT_FALSE(partial_exists());
}

TEST_F(HttpFixture, DisconnectWithDeclaredLengthKeepsPartialForResume) {
  std::string body = FakeHub::body(200'000, 9);
  // The fault applies to the first request only; the second call asks for the remaining 130,000
  // bytes and is answered in full.
  env.hub.serve({{"path", "/a"}, {"size", 200'000}, {"seed", 9},
                 {"faults", {{"disconnect_after", 70'000}, {"fault_requests", 1}}}});
  auto first = run("/a", {});
  ASSERT_FALSE(first);
  EXPECT_EQ(on_disk().size(), 70'000u);
  // No partial content is given, so the 70,000 bytes from the first call are the ones resumed, and
  // the digest covers both pieces together.
  auto second = run("/a", {std::nullopt, std::nullopt, sha256_of(body)});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(ranges("/a").back(), "bytes=70000-");
  EXPECT_EQ(on_disk(), body);
}

// The server would hold the connection for 30 s, so the error must come from the client's own 1 s
// limit. A stall is no sign of bad data, and the 30,000 bytes stay.
TEST_F(HttpFixture, StallMidBodyKeepsPartialAndNextCallResumes) {
  std::string body = FakeHub::body(100'000, 10);
  env.hub.serve({{"path", "/a"}, {"size", 100'000}, {"seed", 10},
                 {"faults", {{"stall_after", 30'000}, {"stall_seconds", 30}, {"fault_requests", 1}}}});
  auto r = run("/a", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "transfer stalled: no data for 1s");
  EXPECT_EQ(on_disk().size(), 30'000u);
  auto again = run("/a", {std::nullopt, std::nullopt, sha256_of(body)});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ranges("/a").back(), "bytes=30000-");
  EXPECT_EQ(on_disk(), body);
}

// Waiting for the response head has its own limit and its own message, which names the URL, so it
// can be told from a stall in the body.
TEST_F(HttpFixture, StallBeforeHeadTimesOut) {
  env.hub.serve({{"path", "/a"}, {"size", 100}, {"faults", {{"stall_before_head", 30}}}});
  auto r = run("/a", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no response within 1s from " + env.hub.url("/a"));
}

TEST_F(HttpFixture, CancelWhileStreamingKeepsBytesAndResumesFromThem) {
  env.hub.serve({{"path", "/a"}, {"size", 50'000}, {"seed", 11},
                 {"faults", {{"stall_after", 20'000}, {"stall_seconds", 30}, {"fault_requests", 1}}}});
  std::thread canceller([&] {
    // Waiting for exactly 20,000 bytes places the cancel inside the server's pause. It relies on
    // received data reaching the file during the transfer, and on the cancel coming before the
    // stall limit, which would turn the result into an error.
    wait_until([&] { return fs::exists(partial) && fs::file_size(partial) == 20'000; });
    token.cancel();
  });
  auto r = run("/a", {});
  // Joined before the first assertion, because a failing ASSERT returns from the test and
  // destroying a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(on_disk().size(), 20'000u);
  // A cancelled download stops short of verification, so the incomplete file is neither hashed nor
  // deleted.
  EXPECT_TRUE(env.app.events_named("model-verification-started").empty());
  token = CancelToken();
  auto again = run("/a", {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ranges("/a").back(), "bytes=20000-");
  EXPECT_EQ(on_disk(), FakeHub::body(50'000, 11));
}

TEST_F(HttpFixture, CancelledBeforeHeadReturnsAtOnce) {
  env.hub.serve({{"path", "/a"}, {"size", 100}, {"faults", {{"stall_before_head", 30}}}});
  // The usual 1 s limit could expire before the cancel and give an error; with 60 s it cannot
  // interfere.
  env.ctx.timings.head_timeout = std::chrono::seconds(60);
  std::thread canceller([&] {
    // Once the request has been logged the client is waiting for the head, which is the moment
    // this test is about, rather than being cancelled before it starts.
    wait_until([&] { return !env.hub.requests().empty(); });
    token.cancel();
  });
  auto r = run("/a", {std::string(5, 'x'), std::nullopt, std::nullopt});
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(on_disk(), std::string(5, 'x'));
}

TEST_F(HttpFixture, ProgressThrottleFollowsTheInjectedClock) {
  // Four pieces of 64 KiB, 100 ms apart: the client may still take several in one read when it is
  // kept off the CPU (the test machine is busy), so only one report between the first and the
  // last is certain.
  env.hub.serve({{"path", "/a"}, {"size", 200'000}, {"seed", 12}, {"faults", {{"slow_pieces", 0.1}}}});
  // A clock that never moves: one event before the first chunk and one after the last.
  auto frozen = std::chrono::steady_clock::now();
  env.ctx.now = [frozen] { return frozen; };
  ASSERT_TRUE(run("/a", {}));
  auto p = env.progress();
  // No time passes on this clock, so the throttle lets nothing through in between; the first and
  // the last report are sent regardless of it.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["downloaded"], 0);
  EXPECT_EQ(p[1]["downloaded"], 200'000);
  EXPECT_EQ(p[1]["percentage"], 100.0);

  // A clock that moves 100 ms per reading: every chunk is reported.
  env.app.clear_events();
  // Otherwise the second call would find all 200,000 bytes on disk and have nothing left to
  // stream.
  fs::remove(partial);
  // Shared, so that copies of the clock function all advance the same time.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>(frozen);
  env.ctx.now = [t] { return *t += std::chrono::milliseconds(100); };
  ASSERT_TRUE(run("/a", {}));
  auto every = env.progress();
  ASSERT_GE(every.size(), 3u);
  EXPECT_GT(every[1]["downloaded"], 0);
  EXPECT_LT(every[1]["downloaded"], 200'000);
  // Equal neighbours are allowed; only a step backwards would be wrong.
  for (std::size_t i = 1; i < every.size(); ++i) EXPECT_GE(every[i]["downloaded"], every[i - 1]["downloaded"]);
  EXPECT_EQ(every.back()["downloaded"], 200'000);
}

TEST_F(HttpFixture, VerificationEventsAlsoWithoutDigestAndMismatchDeletes) {
  env.hub.serve({{"path", "/a"}, {"size", 1000}, {"seed", 13}});
  ASSERT_TRUE(run("/a", {}));
  // The pair of events is sent even when there is no digest to compare, so listeners see the same
  // sequence for each finished download.
  EXPECT_EQ(env.app.events_named("model-verification-started").size(), 1u);
  EXPECT_EQ(env.app.events_named("model-verification-completed").size(), 1u);
  fs::remove(partial);
  env.app.clear_events();
  auto upper = sha256_of(FakeHub::body(1000, 13));
  // The body is the right one and only the case of the hex digits differs; the comparison is
  // exact, so this counts as a mismatch. The inner cast is needed because toupper is undefined for
  // negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = run("/a", {std::nullopt, std::nullopt, upper});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download verification failed for model m: file is corrupt. Please retry.");
  EXPECT_FALSE(partial_exists());
  EXPECT_TRUE(env.app.events_named("model-verification-completed").empty());
}

TEST_F(HttpFixture, RedirectsAreFollowedButNotToOtherProtocols) {
  env.hub.serve({{"path", "/a"}, {"size", 3000}, {"seed", 14}, {"redirects", 3}});
  ASSERT_TRUE(run("/a", {}));
  EXPECT_EQ(on_disk(), FakeHub::body(3000, 14));
  fs::remove(partial);
  // Called directly because run() would put the fake server's address in front of the path.
  // libcurl can read file URLs, so refusing one depends on the allowed protocols being restricted.
  auto r = dl::resumable_http_download(*env.manager, "m", "file:///etc/hostname", partial, std::nullopt, token,
                                       std::nullopt, env.ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(partial_exists());
}
