/*
 * Checks the process-wide performance statistics, mostly through the JSON text that perf_snapshot
 * returns. A recording passes through begin_recording, note_chunk, end_recording and
 * finish_processing, and it shows under "recent" only after the last two have been called with its
 * id. The statistics live in the perf namespace rather than in the fixture, so SetUp resets them
 * before each test. CPU percentages are measured between two points in time, so the tests that
 * expect a number wait first.
 */
#include "perf/perf.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "shell/headless_app.h"
#include "shell_services/commands.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using json = nlohmann::ordered_json;
namespace perf = orvak::perf;

namespace {

class Perf : public ::testing::Test {
protected:
  // A recording or CPU sample left by an earlier test in the same process would otherwise show up
  // in the next one's snapshot.
  void SetUp() override { perf::reset_for_tests(); }
  // Parsing into ordered_json keeps the keys in the order of the text, which the key list check
  // depends on.
  json snapshot(const perf::DictationModel& model = {}) { return json::parse(perf::perf_snapshot(model)); }
  // Waits (bounded) until at least `s` seconds of steady time have passed since `from`.
  static void pass(double s, std::chrono::steady_clock::time_point from) {
    // Time already spent since `from` counts towards `s`, so work done in between shortens the
    // wait.
    orvak::test::wait_until([&] { return std::chrono::steady_clock::now() - from >= std::chrono::duration<double>(s); });
  }
  orvak::shell::HeadlessApp app{"/nonexistent"};
};

TEST_F(Perf, ProcCountersAreRead) {
  ASSERT_TRUE(perf::process_cpu_seconds());
  EXPECT_GE(*perf::process_cpu_seconds(), 0.0);
  ASSERT_TRUE(perf::process_memory_mb());
  EXPECT_GT(*perf::process_memory_mb(), 0.0f);
  // The two figures come from separate reads, so the peak may trail the current value by up to 1.
  EXPECT_GE(*perf::process_peak_memory_mb(), *perf::process_memory_mb() - 1);
  EXPECT_GE(perf::logical_cores(), 1u);
}

// The first snapshot has no earlier sample to compare with, so its CPU figure is null. The second
// comes at least 0.25 s later and has a number, and a third straight after it is null again.
TEST_F(Perf, SnapshotCpuPercentNeedsTwoFifthsOfASecondApart) {
  auto first = snapshot();
  // Taken after the first snapshot, so waiting 0.25 s from here puts at least that much between
  // the two snapshots.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(first["cpu_percent"].is_null());
  EXPECT_TRUE(first["recording"].is_null());
  EXPECT_TRUE(first["battery"].is_null());
  EXPECT_TRUE(first["dictation_model"].is_null());
  EXPECT_FALSE(first["dictation_model_loaded"].get<bool>());
  // The running kernel's name and machine, as `uname -sm` prints them, in lower case.
  orvak::test::TempDir out;
  // The expected value comes from the running system, so the check holds on any machine: "Linux
  // x86_64" and a newline become "linux x86_64".
  orvak::test::ChildProcess uname("/usr/bin/uname", {"-sm"}, {}, out.path());
  ASSERT_EQ(uname.wait(), 0);
  std::string os = uname.out();
  while (!os.empty() && os.back() == '\n') os.pop_back();
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast to unsigned char first.
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(first["os"], os);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_percent", "memory_mb", "peak_memory_mb", "cores", "dictation_model",
                                            "dictation_model_loaded", "battery", "recording", "recent", "os",
                                            "version"}));
  pass(0.25, t0);
  auto second = snapshot();
  EXPECT_TRUE(second["cpu_percent"].is_number());
  EXPECT_TRUE(snapshot()["cpu_percent"].is_null());  // too soon after the second
}

TEST_F(Perf, RecordingLifecycleKeepsFiveNewestFirst) {
  perf::begin_recording("m0", "Standup");
  auto live = snapshot()["recording"];
  EXPECT_EQ(live["title"], "Standup");
  EXPECT_TRUE(live["avg_cpu_percent"].is_null());
  EXPECT_TRUE(live["peak_memory_mb"].is_null());
  EXPECT_TRUE(live["realtime_factor"].is_null());
  perf::note_call_model("whisper-small", 1200);
  // With zero compute time the factor would divide by zero, so it is reported as null.
  perf::note_chunk(10.0, 0.0);
  EXPECT_TRUE(snapshot()["recording"]["realtime_factor"].is_null());  // audio but no compute time yet
  // 2000.4 ms is reported as 2000 for the last chunk, but the factor uses the unrounded totals of
  // both chunks: 20 s of audio over 2.0004 s, about 9.998.
  perf::note_chunk(10.0, 2.0004);
  // The wait gives the sample below an interval to measure CPU use over; the live average and peak
  // were null before it.
  auto t0 = std::chrono::steady_clock::now();
  pass(0.25, t0);
  perf::record_sample();
  auto s = snapshot({"parakeet", true});
  live = s["recording"];
  EXPECT_EQ(s["dictation_model"], "parakeet");
  EXPECT_TRUE(s["dictation_model_loaded"].get<bool>());
  EXPECT_EQ(live["call_model"], "whisper-small");
  EXPECT_EQ(live["model_load_ms"], 1200);
  EXPECT_EQ(live["last_chunk_ms"], 2000);
  EXPECT_DOUBLE_EQ(live["realtime_factor"].get<double>(), 20.0 / 2.0004);
  EXPECT_TRUE(live["avg_cpu_percent"].is_number());
  EXPECT_GT(live["peak_memory_mb"].get<double>(), 0.0);

  perf::end_recording("m0", 60'000);
  EXPECT_TRUE(snapshot()["recording"].is_null());
  // An id that was never recorded adds no entry and leaves the ended "m0" waiting for its own
  // finish.
  perf::finish_processing("unknown", 1.0);
  EXPECT_TRUE(snapshot()["recent"].empty());
  perf::finish_processing("m0", 3.0);
  auto recent = snapshot()["recent"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["duration_ms"], 60'000);
  // The time spent after the stop is added to that of the chunks: 0 + 2.0004 + 3.0.
  EXPECT_DOUBLE_EQ(recent[0]["compute_seconds"].get<double>(), 5.0004);
  EXPECT_EQ(recent[0]["after_stop_seconds"], 3.0);

  // Appended, not "m" + ...: GCC 12 at -O3 warns of an overlapping copy in that operator+.
  auto numbered = [](const char* prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
  };
  // With "Standup" these make seven finished recordings. The list keeps five, so "Standup" and T1
  // fall out and T6 to T2 remain.
  for (int i = 1; i <= 6; ++i) {
    perf::begin_recording(numbered("m", i), numbered("T", i));
    perf::end_recording(numbered("m", i), 1);
    perf::finish_processing(numbered("m", i), 0);
  }
  recent = snapshot()["recent"];
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0]["title"], "T6");
  EXPECT_EQ(recent[4]["title"], "T2");
  EXPECT_TRUE(recent[0]["realtime_factor"].is_null());
}

// A stop names its meeting: statistics that a newer start replaced are not set aside under
// the stopped meeting, and the newer meeting's are dropped rather than credited to it.
TEST_F(Perf, StatisticsOfAnotherMeetingAreDropped) {
  perf::begin_recording("first", "First");
  perf::begin_recording("second", "Second");
  perf::end_recording("first", 10);
  EXPECT_TRUE(snapshot()["recording"].is_null());
  perf::finish_processing("first", 1.0);
  perf::finish_processing("second", 1.0);
  EXPECT_TRUE(snapshot()["recent"].empty());
}

// Checks the rounding function directly first, then that note_chunk stores its result in the
// snapshot.
TEST_F(Perf, LastChunkTimeRoundsHalvesAwayAndSaturates) {
  struct Case {
    double seconds;
    std::int64_t ms;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding halves to even would turn 2.5 ms into 2, so 0.0025 tells the two modes apart, while
  // 0.0015 gives 2 either way. NaN counts as 0, and values beyond the 64-bit range stop at its
  // ends.
  const Case cases[] = {{nan, 0},
                        {0.0025, 3},  // 2.5 ms
                        {-0.0025, -3},
                        {0.0015, 2},
                        {1e300, std::numeric_limits<std::int64_t>::max()},
                        {-1e300, std::numeric_limits<std::int64_t>::min()},
                        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(perf::rounded_ms(c.seconds), c.ms) << c.seconds;

  perf::begin_recording("m", "T");
  perf::note_chunk(1.0, nan);
  EXPECT_EQ(snapshot()["recording"]["last_chunk_ms"], 0);
  perf::note_chunk(1.0, 0.0025);
  EXPECT_EQ(snapshot()["recording"]["last_chunk_ms"], 3);
  perf::note_chunk(1.0, 1e300);
  // A double cannot hold this maximum exactly, so the JSON has to carry it as an integer.
  EXPECT_EQ(snapshot()["recording"]["last_chunk_ms"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(Perf, SampleWithoutRecordingChangesOnlyTheSample) {
  perf::record_sample();
  EXPECT_TRUE(snapshot()["recording"].is_null());
  EXPECT_TRUE(snapshot()["recent"].empty());
}

}  // namespace

// The About page shows both: the report's version and the version row must agree.
TEST_F(Perf, SnapshotVersionIsTheShellsAppVersion) {
  orvak::shell_services::register_shell_commands(app);
  auto version = app.invoke_command("shell_app_version", "{}");
  ASSERT_TRUE(version.ok) << version.json;
  // The command replies with JSON text, so it is parsed to compare values rather than quoted text.
  EXPECT_EQ(snapshot()["version"], json::parse(version.json));
}
