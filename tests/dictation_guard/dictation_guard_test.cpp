#include "dictation_guard/dictation_guard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::dictation_guard {
namespace {

// The recording manager and the coordinator belong to other subsystems; these stand-ins
// hold the one flag and the one queue the guard touches.
class FakeRecorder final : public DictationRecorder {
public:
  std::atomic<bool> recording{false};
  bool is_recording() const override { return recording; }
  std::optional<std::string> recording_binding() const override {
    if (!recording) return std::nullopt;
    return std::string("transcribe");
  }
};

class FakeCoordinator final : public DictationCoordinator {
public:
  void send_input(CoordinatorInput input) override {
    std::lock_guard lock(mutex);
    inputs.push_back(std::move(input));
  }
  std::mutex mutex;
  std::vector<CoordinatorInput> inputs;
};

class DictationGuard : public ::testing::Test {
protected:
  void SetUp() override {
    DICTATION_FINISHED_EARLY = false;
    app_.manage<DictationRecorder>(recorder_);
    app_.manage<DictationCoordinator>(coordinator_);
  }
  test::TempDir dir_;
  shell::HeadlessApp app_{dir_.path()};
  std::shared_ptr<FakeRecorder> recorder_ = std::make_shared<FakeRecorder>();
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>();
  test::LogCapture logs_;
};

TEST_F(DictationGuard, FinishingEarlySendsTheStoppingPressAndMarksTheDictation) {
  recorder_->recording = true;
  finish_dictation_early(app_, "microphone lost");
  EXPECT_TRUE(DICTATION_FINISHED_EARLY);
  ASSERT_EQ(coordinator_->inputs.size(), 1u);
  const auto& input = coordinator_->inputs[0];
  EXPECT_EQ(input.binding_id, "transcribe");
  EXPECT_EQ(input.shortcut, "microphone lost");
  EXPECT_TRUE(input.pressed);
  EXPECT_EQ(input.activation, ShortcutActivation::toggle);
  EXPECT_EQ(input.hold_threshold.count(), 0);
  EXPECT_TRUE(input.from_signal);
  EXPECT_TRUE(logs_.contains("Finishing the dictation early (microphone lost); its text is kept"));
}

TEST_F(DictationGuard, FinishingEarlyWhileNothingRecordsDoesNothing) {
  finish_dictation_early(app_, "notetaker starting");
  EXPECT_FALSE(DICTATION_FINISHED_EARLY);
  EXPECT_TRUE(coordinator_->inputs.empty());
  EXPECT_TRUE(logs_.records().empty());
}

TEST_F(DictationGuard, WithoutACoordinatorTheFlagIsSetAndAWarningLogged) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  app.manage<DictationRecorder>(recorder_);
  recorder_->recording = true;
  finish_dictation_early(app, "microphone lost");
  EXPECT_TRUE(DICTATION_FINISHED_EARLY);
  EXPECT_TRUE(logs_.contains("TranscriptionCoordinator not initialized"));
}

TEST_F(DictationGuard, TheMeetingStartsOnceTheDictationStops) {
  recorder_->recording = true;
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    wait_for_dictation(app_, [&] {
      started = true;
      return std::optional<std::string>{};
    });
  });
  EXPECT_FALSE(started);  // the recorder still records: the waiter polls
  recorder_->recording = false;
  EXPECT_TRUE(test::wait_until([&] { return started.load(); }));
  waiter.join();
  EXPECT_FALSE(logs_.contains("still recording"));
}

// The wait on a clock of the test's own that moves only when the guard sleeps: the dictation
// stops after `stops_after` polls (never when none). The guard polls every 50 ms and gives up
// at 10 s, starting the meeting either way.
TEST_F(DictationGuard, TheWaitPollsEveryFiftyMillisecondsForTenSecondsAtMost) {
  struct Case {
    std::optional<int> stops_after;
    int polls;
    bool gave_up;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, true},  // still recording: 200 polls of 50 ms, then the start anyway
      {199, 199, false},          // stopped at 9.95 s: no warning
      {0, 0, false},              // not recording: the meeting starts at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stops_after ? std::to_string(*c.stops_after) : "never");
    test::LogCapture logs;
    recorder_->recording = c.stops_after != 0;
    auto now = std::chrono::steady_clock::time_point{};
    int polls = 0;
    WaitClock clock;
    clock.now = [&] { return now; };
    clock.sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d.count(), 50);
      now += d;
      if (++polls == c.stops_after) recorder_->recording = false;
    };
    bool started = false;
    wait_for_dictation(
        app_,
        [&] {
          started = true;
          return std::optional<std::string>("no microphone");
        },
        clock);
    EXPECT_TRUE(started);
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(logs.contains("The dictation is still recording after 10s"), c.gave_up);
    EXPECT_TRUE(logs.contains("Notetaker: start after the dictation failed: no microphone"));
  }
}

}  // namespace
}  // namespace orvak::dictation_guard
