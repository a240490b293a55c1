// The hub route with retries: presence checks, stalls retried with one stream, failures
// retried with back-off, cancellation at every wait, and a second download refused.

#include "managers/model/download/hf_download.h"
#include "managers/model/hub_file_set.h"
#include "managers/model/hub_ranges.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/managers_model_download/download_fixture.h"
#include "tests/support/background.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/wait.h"

using namespace orvak::test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

const std::string kCommit = "89abcdef0123456789abcdef0123456789abcdef";
const std::string kRepo = "owner/hubmodel";
const std::string kPath = "/" + kRepo + "/resolve/main/model.bin";

struct RetryFixture : ::testing::Test {
  DownloadEnv env;
  ScopedEnv endpoint{EnvOverrides{{"HF_ENDPOINT", env.hub.url()}}};
  LogCapture logs;
  mm::ModelInfo model;

  RetryFixture() {
    model.id = "owner/hubmodel/model.bin";
    model.name = "hub model";
    model.filename = "model.bin";
    model.source = mm::HuggingFaceSource{kRepo, "main"};
    env.add_model(model);
  }
  void serve(const nlohmann::json& extra = nlohmann::json::object(), std::uint64_t size = 200'000) {
    env.hub.serve_hub_file(kRepo, "main", "model.bin", size, 41, kCommit, "etag-h", extra);
  }
  orvak::Status<> download() { return dl::hf_download_with_retries(*env.manager, model, kRepo, "main", env.ctx); }
  // The download on a thread of its own; a test that leaves it running cancels it.
  Background<orvak::Status<>> start() {
    return run_in_background("the download", [this] { return download(); }, [this] { cancel(); });
  }
  void cancel() {
    std::lock_guard lock(*env.manager->cancel_tokens_mutex());
    auto& tokens = *env.manager->cancel_tokens();
    if (auto it = tokens.find(model.id); it != tokens.end()) it->second.cancel();
  }
  std::size_t gets() const { return env.hub.gets(kPath).size(); }
  bool retry_announced() const { return !env.app.events_named("model-download-retrying").empty(); }
  // For a failed wait: what the hub was asked and what the download logged.
  std::string report() const {
    std::string out = "\nrequests:";
    for (const auto& r : env.hub.requests()) out += "\n  " + r.method + " " + r.path + (r.range ? " " + *r.range : "");
    out += "\nlog:";
    for (const auto& r : logs.records()) out += "\n  " + r.message;
    return out;
  }
  void expect_cleared() const {
    EXPECT_FALSE(env.manager->get_model_info(model.id)->is_downloading);
    EXPECT_FALSE(env.token_registered(model.id));
  }
};

}  // namespace

TEST_F(RetryFixture, AlreadyPresentNeedsNoNetwork) {
  HubLayout(env.hub_root()).ref(kRepo, "main", kCommit);
  HubLayout(env.hub_root()).file(kRepo, kCommit, "model.bin", "bytes");
  ASSERT_TRUE(download());
  EXPECT_EQ(env.event_names(), std::vector<std::string>{"model-download-complete"});
  EXPECT_TRUE(env.hub.requests().empty());
  EXPECT_TRUE(env.manager->get_model_info(model.id)->is_downloaded);
  // In the models folder counts too, a folder as well as a file.
  fs::remove_all(env.hub_root());
  env.app.clear_events();
  fs::create_directories(env.models() / "model.bin");
  ASSERT_TRUE(download());
  EXPECT_EQ(env.event_names(), std::vector<std::string>{"model-download-complete"});
  EXPECT_TRUE(env.hub.requests().empty());
}

TEST_F(RetryFixture, InstallsIntoTheCacheUnderHfHome) {
  write_file(env.home.dir() / "hf" / "token", "hf_secret");
  serve();
  ASSERT_TRUE(download());
  EXPECT_EQ(env.event_names(), (std::vector<std::string>{"model-download-progress", "model-download-complete"}));
  EXPECT_TRUE(fs::exists(env.hub_root() / "models--owner--hubmodel" / "snapshots" / kCommit / "model.bin"));
  EXPECT_TRUE(env.manager->get_model_info(model.id)->is_downloaded);
  expect_cleared();
  for (auto& r : env.hub.requests()) EXPECT_FALSE(r.authorization);
  EXPECT_TRUE(logs.contains("HF download attempt 1/4 for owner/hubmodel/model.bin using 4 concurrent stream(s)"));
}

TEST_F(RetryFixture, StallOfFirstAttemptIsRetriedWithOneStream) {
  serve({{"faults", {{"stall_after", 1000}, {"stall_seconds", 30}, {"fault_requests", 1}}}});
  ASSERT_TRUE(download());
  EXPECT_TRUE(logs.contains("HF download attempt 1/4 stalled for owner/hubmodel/model.bin using 4 concurrent stream(s); "
                            "retrying with 1 stream(s) in 2s"));
  EXPECT_TRUE(logs.contains("HF download attempt 2/4 for owner/hubmodel/model.bin using 1 concurrent stream(s)"));
  EXPECT_EQ(env.app.events_named("model-download-complete").size(), 1u);
  expect_cleared();
}

TEST_F(RetryFixture, StallOfSecondAttemptGivesUp) {
  serve({{"faults", {{"stall_after", 1000}, {"stall_seconds", 30}, {"fault_requests", 2}}}});
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Hugging Face download failed after 2 attempt(s): transfer stalled: no progress for 0.8s");
  EXPECT_TRUE(env.app.events_named("model-download-complete").empty());
  expect_cleared();
}

TEST_F(RetryFixture, FourFailuresGiveUpAfterTheBackOff) {
  serve({{"fail_first", 10}});
  auto began = steady_clock::now();
  auto r = download();
  auto took = steady_clock::now() - began;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Hugging Face download failed after 4 attempt(s): range error: range 0-199999 answered with "
                       "HTTP 503 Service Unavailable");
  EXPECT_GE(took, env.ctx.timings.backoff_unit * 14);
  EXPECT_EQ(gets(), 4u);
  EXPECT_TRUE(logs.contains("retrying with 1 stream(s) in 8s"));
  expect_cleared();
}

TEST_F(RetryFixture, CancelDuringTransfer) {
  serve({{"faults", {{"stall_after", 1000}, {"stall_seconds", 30}}}});
  env.ctx.timings.stall_timeout = std::chrono::seconds(60);  // only the cancel ends it
  auto running = start();
  ASSERT_TRUE(wait_until([&] { return gets() == 1; }));
  ASSERT_TRUE(env.manager->get_model_info(model.id)->is_downloading);
  cancel();
  // Ended by the cancel, not by the server, which holds the transfer for 30 s.
  ASSERT_TRUE(running.wait_for(std::chrono::seconds(25)));
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(logs.contains("HF download cancelled for: owner/hubmodel/model.bin"));
  EXPECT_TRUE(env.app.events_named("model-download-complete").empty());
  expect_cleared();
}

TEST_F(RetryFixture, CancelDuringBackOffEndsAtOnce) {
  serve({{"fail_first", 10}});
  env.ctx.timings.backoff_unit = std::chrono::seconds(30);
  auto running = start();
  // This download's own first attempt has ended (a log line alone could be another
  // download's); it may have failed before its data request on a slow machine.
  ASSERT_TRUE(wait_until([&] { return retry_announced(); }, std::chrono::seconds(30))) << report();
  const std::size_t asked = env.hub.requests().size();
  cancel();
  ASSERT_TRUE(running.wait_for(std::chrono::seconds(5))) << report();
  EXPECT_TRUE(running.get());
  EXPECT_EQ(env.hub.requests().size(), asked) << report();  // no next attempt
  EXPECT_FALSE(logs.contains("HF download attempt 2/4")) << report();
  expect_cleared();
}

TEST_F(RetryFixture, SecondDownloadIsRefusedWhileOneRuns) {
  serve({{"faults", {{"stall_after", 1000}, {"stall_seconds", 30}}}});
  env.ctx.timings.stall_timeout = std::chrono::seconds(60);
  auto running = start();
  ASSERT_TRUE(wait_until([&] { return gets() == 1; }));
  env.app.clear_events();
  ASSERT_TRUE(download());
  EXPECT_TRUE(logs.contains("Download already in progress for: owner/hubmodel/model.bin"));
  EXPECT_TRUE(env.event_names().empty());
  EXPECT_EQ(gets(), 1u);
  EXPECT_TRUE(env.token_registered(model.id));
  cancel();
  EXPECT_TRUE(running.get());
  expect_cleared();
}

TEST(StallWatchdog, ExactTimeoutIsNoStall) {
  auto t0 = steady_clock::now();
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  auto readings = std::make_shared<std::atomic<int>>(0);
  dl::Clock now = [t0, clock, readings] {
    ++*readings;
    return t0 + milliseconds(clock->load());
  };
  auto state = dl::make_hf_progress_state(now);
  dl::DownloadTimings timings;
  timings.stall_timeout = milliseconds(60'000);
  timings.stall_check_interval = milliseconds(1);
  mm::CancelToken attempt;
  clock->store(60'000);
  int before = readings->load();
  std::thread watchdog([&] { dl::stall_watchdog(state, attempt, timings, now); });
  // Several checks pass at exactly the timeout without ending the attempt; one more
  // millisecond does.
  ASSERT_TRUE(wait_until([&] { return readings->load() >= before + 5; }));
  EXPECT_FALSE(attempt.is_cancelled());
  clock->store(60'001);
  EXPECT_TRUE(attempt.wait_for(std::chrono::seconds(10)));
  watchdog.join();
  // A clock reading before the last progress counts as no time at all.
  mm::CancelToken second;
  clock->store(0);
  state->last_progress = t0 + milliseconds(500'000);
  before = readings->load();
  std::thread again([&] { dl::stall_watchdog(state, second, timings, now); });
  ASSERT_TRUE(wait_until([&] { return readings->load() >= before + 5; }));
  EXPECT_FALSE(second.is_cancelled());
  second.cancel();
  again.join();
}

TEST_F(RetryFixture, GraceRunsOutForATransferThatDoesNotStop) {
  // The transfer of attempt 1 waits for the hashing of its blob on a blocking pool whose one
  // thread is taken: it does not look at its token there, so the stall's grace runs out and
  // attempt 2 follows; that attempt finds the blob once the first transfer has installed it.
  std::string body = FakeHub::body(200'000, 41);
  env.hub.serve_hub_file(kRepo, "main", "model.bin", 200'000, 41, kCommit, sha256_of(body));
  env.ctx.runtime = std::make_shared<orvak::async_runtime::AsyncRuntime>(
      orvak::async_runtime::AsyncRuntime::Options{8, 1});
  std::promise<void> release;
  auto held = release.get_future().share();
  auto blocker = env.ctx.runtime->spawn_blocking([held] { held.wait(); });
  auto running = start();
  ASSERT_TRUE(wait_until([&] { return logs.contains("retrying with 1 stream(s) in 2s"); }, std::chrono::seconds(20)));
  release.set_value();
  blocker.get();
  ASSERT_TRUE(running.get());
  EXPECT_TRUE(logs.contains("HF download attempt 1/4 stalled for owner/hubmodel/model.bin"));
  EXPECT_EQ(env.app.events_named("model-download-complete").size(), 1u);
  EXPECT_EQ(read_file(env.hub_root() / "models--owner--hubmodel" / "snapshots" / kCommit / "model.bin"), body);
  env.ctx.runtime->stop(std::chrono::seconds(5));
  expect_cleared();
}

namespace {

// The two hub routes over one served file: a model that is one file in the shared cache, and
// the built-in one-file row that is a set of hub files, staged beside the models folder.
enum class Route { cache_file, staged_set };

struct RouteFixture : ::testing::TestWithParam<Route> {
  DownloadEnv env;
  ScopedEnv endpoint{EnvOverrides{{"HF_ENDPOINT", env.hub.url()}}};
  static constexpr std::uint64_t kSize = 2'000'000;
  static constexpr std::uint32_t kSeed = 61;
  const bool staged = GetParam() == Route::staged_set;
  mm::ModelInfo model;
  mm::HubFileSet set;
  std::string repo = kRepo;
  std::string file = "weights.bin";

  RouteFixture() {
    if (staged) {
      model = *env.manager->get_model_info("breeze-asr");
      set = *mm::hub_file_set("breeze-asr");
      repo = set.files.at(0).repo_id;
      file = set.files.at(0).path;
    } else {
      model.id = "route-model";
      model.name = "route model";
      model.filename = file;
      model.source = mm::HuggingFaceSource{kRepo, "main"};
      env.add_model(model);
    }
  }
  std::string path() const { return FakeHub::resolve_path(repo, "main", file); }
  void serve(const nlohmann::json& extra = nlohmann::json::object()) {
    env.hub.serve_repo_body(repo, "main", file, kSize, kSeed, kCommit, true, extra);
  }
  orvak::Status<> download() {
    if (staged) return dl::hub_set_download_with_retries(*env.manager, model, set, env.ctx);
    return dl::hf_download_with_retries(*env.manager, model, kRepo, "main", env.ctx);
  }
  // The data requests' ranges, in order.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& g : env.hub.gets(path()))
      if (g.range) out.push_back(*g.range);
    return out;
  }
  fs::path staging() const { return env.models() / (model.filename + ".staging"); }
  // The map of the unfinished file, wherever the route keeps it.
  std::optional<mm::HubRangeMap> kept_map() const {
    if (staged) return mm::HubRangeMap::read(staging() / "state" / (set.files.at(0).name + ".ranges"));
    const std::string etag = sha256_of(FakeHub::body(kSize, kSeed));
    return mm::HubRangeMap::read(env.hub_root() / "models--owner--hubmodel" / "blobs" / (etag + ".orvak-ranges"));
  }
  std::string installed() const {
    if (staged) return read_file(env.models() / model.filename);
    return read_file(env.hub_root() / "models--owner--hubmodel" / "snapshots" / kCommit / file);
  }
  std::vector<nlohmann::json> retries() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : env.app.events_named("model-download-retrying")) out.push_back(nlohmann::json::parse(e.payload_json));
    return out;
  }
};

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
  return info.param == Route::staged_set ? "StagedSet" : "CacheFile";
}

}  // namespace

TEST_P(RouteFixture, ACutTransferKeepsItsBytesAndTryAgainResumesFromTheLastOne) {
  // Every answer is cut after 100,000 bytes: each attempt goes on from where the last one
  // stopped, and after the fourth the download fails with 400,000 bytes on disk.
  serve({{"faults", {{"disconnect_after", 100'000}}}});
  auto failed = download();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Hugging Face download failed after 4 attempt(s): range error: "), std::string::npos)
      << failed.error();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-1999999", "bytes=100000-1999999", "bytes=200000-1999999",
                                                "bytes=300000-1999999"}));
  // Each failed attempt but the last announced the next one and the tries left with it.
  auto announced = retries();
  ASSERT_EQ(announced.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(announced[i]["model_id"], model.id);
    EXPECT_EQ(announced[i]["attempt"], i + 2);
    EXPECT_EQ(announced[i]["max_attempts"], 4);
    EXPECT_EQ(announced[i]["tries_left"], 3 - i);
    EXPECT_EQ(announced[i]["delay_ms"], env.ctx.timings.backoff_unit.count() * (2 << i));
    EXPECT_NE(announced[i]["error"].get<std::string>().find("range error: "), std::string::npos);
  }
  auto map = kept_map();
  ASSERT_TRUE(map) << "the fetched bytes went";
  EXPECT_EQ(map->bytes_done(), 400'000u);
  // The models list says how far it got.
  env.manager->update_download_status();
  auto info = *env.manager->get_model_info(model.id);
  EXPECT_FALSE(info.is_downloaded);
  EXPECT_FALSE(info.is_downloading);
  EXPECT_EQ(info.partial_size, 400'000u);

  // Try again, with the hub whole again: one range from the first missing byte, and the data
  // matches the hub's digest.
  serve();
  env.hub.reset_log();
  env.app.clear_events();
  auto again = download();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=400000-1999999"});
  EXPECT_TRUE(installed() == FakeHub::body(kSize, kSeed));
  auto p = env.progress();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front()["downloaded"], 400'000);
  for (const auto& e : p) EXPECT_EQ(e["kept"], 400'000) << e.dump();
  EXPECT_EQ(p.back()["downloaded"], kSize);
  EXPECT_TRUE(env.manager->get_model_info(model.id)->is_downloaded);
  EXPECT_EQ(env.manager->get_model_info(model.id)->partial_size, 0u);
  EXPECT_FALSE(env.token_registered(model.id));
}

TEST_P(RouteFixture, DataThatFailsItsDigestIsFetchedOnceMoreAtMost) {
  serve({{"faults", {{"corrupt_at", 123'456}}}});
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Hugging Face download failed after 2 attempt(s): checksum mismatch: "), std::string::npos)
      << r.error();
  EXPECT_EQ(ranges().size(), 2u);
  auto announced = retries();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["tries_left"], 1);
  // Nothing of the wrong data stays to be resumed.
  EXPECT_FALSE(kept_map());
  if (staged) {
    EXPECT_FALSE(fs::exists(staging()));
  }
  env.manager->update_download_status();
  EXPECT_EQ(env.manager->get_model_info(model.id)->partial_size, 0u);

  // A mismatch once is mended by the one more fetch.
  serve({{"faults", {{"corrupt_at", 123'456}, {"fault_requests", 1}}}});
  env.hub.reset_log();
  ASSERT_TRUE(download());
  EXPECT_EQ(ranges().size(), 2u);
  EXPECT_TRUE(installed() == FakeHub::body(kSize, kSeed));
}

INSTANTIATE_TEST_SUITE_P(HubRoutes, RouteFixture, ::testing::Values(Route::cache_file, Route::staged_set), route_name);
