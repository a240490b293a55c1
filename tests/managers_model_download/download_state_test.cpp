// The shared download state: timings, progress payloads, the guard and the registration.

#include "managers/model/download/download_state.h"

#include <gtest/gtest.h>

#include "tests/managers_model_download/download_fixture.h"
#include "tests/support/wait.h"

using namespace orvak::test;
using std::chrono::milliseconds;

TEST(DownloadTimings, RealValues) {
  dl::DownloadTimings t;
  struct Case {
    const char* name;
    milliseconds value, expected;
  };
  const Case cases[] = {
      {"connect", t.connect_timeout, milliseconds(15'000)},  {"head", t.head_timeout, milliseconds(60'000)},
      {"chunk", t.chunk_timeout, milliseconds(60'000)},      {"stall", t.stall_timeout, milliseconds(60'000)},
      {"stall check", t.stall_check_interval, milliseconds(5'000)}, {"grace", t.stall_grace, milliseconds(5'000)},
      {"blob lock", t.blob_lock_wait, milliseconds(5'000)},  {"back-off unit", t.backoff_unit, milliseconds(1'000)},
      {"progress", t.progress_interval, milliseconds(100)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_EQ(dl::seconds_text(milliseconds(60'000)), "60");
  EXPECT_EQ(dl::seconds_text(milliseconds(250)), "0.25");
}

TEST(DownloadProgress, PayloadAndPercentage) {
  EXPECT_EQ(dl::download_progress_json(dl::make_progress("m", 5, 0)),
            R"({"model_id":"m","downloaded":5,"total":0,"percentage":0.0,"kept":0})");
  // What an earlier attempt left is part of the count, never more than it.
  EXPECT_EQ(dl::download_progress_json(dl::make_progress("m", 50, 200, 20)),
            R"({"model_id":"m","downloaded":50,"total":200,"percentage":25.0,"kept":20})");
  EXPECT_EQ(dl::make_progress("m", 5, 10, 9).kept, 5u);
  EXPECT_DOUBLE_EQ(dl::make_progress("m", 1, 3).percentage, 100.0 / 3.0);
  EXPECT_DOUBLE_EQ(dl::make_progress("m", 12, 10).percentage, 120.0);  // not clamped
}

TEST(DownloadRetry, Payload) {
  dl::DownloadRetry r;
  r.model_id = "m";
  r.attempt = 2;
  r.max_attempts = 4;
  r.tries_left = 3;
  r.delay = std::chrono::milliseconds(2000);
  r.error = "range error: x";
  EXPECT_EQ(dl::download_retry_json(r),
            R"({"model_id":"m","attempt":2,"max_attempts":4,"tries_left":3,"delay_ms":2000,"error":"range error: x"})");
}

TEST(DownloadGuard, ClearsStateUnlessCompleted) {
  DownloadEnv env;
  auto& m = *env.manager;
  env.url_model("a", "a.bin", "/a");
  {
    mm::CancelToken token;
    ASSERT_TRUE(dl::register_download(m, "a", token));
    EXPECT_FALSE(dl::register_download(m, "a", mm::CancelToken()));  // one download per model
    m.update_model("a", [](mm::ModelInfo& i) { i.is_downloading = true; });
    dl::DownloadGuard guard(m, "a");
  }
  EXPECT_FALSE(m.get_model_info("a")->is_downloading);
  EXPECT_FALSE(env.token_registered("a"));
  {
    ASSERT_TRUE(dl::register_download(m, "a", mm::CancelToken()));
    m.update_model("a", [](mm::ModelInfo& i) { i.is_downloading = true; });
    dl::DownloadGuard guard(m, "a");
    guard.set_completed();
  }
  EXPECT_TRUE(m.get_model_info("a")->is_downloading);
  EXPECT_TRUE(env.token_registered("a"));
  dl::unregister_download(m, "a");
  // A record removed meanwhile: the token still goes.
  ASSERT_TRUE(dl::register_download(m, "gone", mm::CancelToken()));
  { dl::DownloadGuard guard(m, "gone"); }
  EXPECT_FALSE(env.token_registered("gone"));
  EXPECT_FALSE(m.get_model_info("gone"));
}

TEST(DownloadGuard, ReleasedWithADroppedTask) {
  DownloadEnv env;
  auto& m = *env.manager;
  env.url_model("a", "a.bin", "/a");
  ASSERT_TRUE(dl::register_download(m, "a", mm::CancelToken()));
  m.update_model("a", [](mm::ModelInfo& i) { i.is_downloading = true; });
  auto guard = std::make_shared<dl::DownloadGuard>(m, "a");
  // The task that owns the guard is queued behind one that holds the only task thread, then
  // the runtime stops: the queued task is dropped without running, and its guard with it.
  orvak::async_runtime::AsyncRuntime runtime({1, 1});
  std::promise<void> release;
  auto blocker = release.get_future().share();
  runtime.spawn([blocker] { blocker.wait(); });
  runtime.spawn([guard] { FAIL() << "a dropped task ran"; });
  guard.reset();
  EXPECT_TRUE(env.token_registered("a"));
  std::thread stopper([&] { runtime.stop(milliseconds(5'000)); });
  // The runtime takes no more work once its stop has begun.
  ASSERT_TRUE(wait_until([&] { return !runtime.spawn([] {}); }));
  release.set_value();
  stopper.join();
  EXPECT_FALSE(env.token_registered("a"));
  EXPECT_FALSE(m.get_model_info("a")->is_downloading);
}
