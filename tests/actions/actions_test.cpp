/*
 * Checks the action table by looking actions up by name and calling start and stop on them. An
 * action receives the app, a binding id and a shortcut text, so the tests supply the pipeline and
 * the cancel steps through app.manage before the call. Effects are then read from captured logs,
 * recorded calls or a counter.
 */
#include <gtest/gtest.h>

#include <memory>

#include "actions/actions.h"
#include "shell/headless_app.h"
#include "signal_handle/cancel.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace orvak::actions {
namespace {

TEST(ActionsTable, DictationBindingsDifferOnlyInPostProcessing) {
  // The cast gives null both for an unknown name and for an action of another class, so the
  // assertions below cover both.
  auto plain = std::dynamic_pointer_cast<TranscribeAction>(find_action("transcribe"));
  auto pp = std::dynamic_pointer_cast<TranscribeAction>(find_action("transcribe_with_post_process"));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(pp);
  EXPECT_FALSE(plain->post_process());
  EXPECT_TRUE(pp->post_process());
  EXPECT_TRUE(std::dynamic_pointer_cast<CancelAction>(find_action("cancel")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TestAction>(find_action("test")));
  // Names are matched with their case, and an unknown one gives null instead of a default action.
  EXPECT_EQ(find_action("Transcribe"), nullptr);
  EXPECT_EQ(find_action("toggle_from_newer_settings"), nullptr);
  // Comparing shared pointers compares addresses: both lookups must return the same object, not
  // two equal ones.
  EXPECT_EQ(find_action("transcribe"), find_action("transcribe"));
}

TEST(ActionsTable, TestActionLogsStartAndStop) {
  test::LogCapture logs;
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  find_action("test")->start(app, "test", "ctrl+t");
  find_action("test")->stop(app, "test", "ctrl+t");
  auto records = logs.of(std::string(kLogTarget));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Shortcut ID 'test': Started - ctrl+t (App: Orvak)");
  EXPECT_EQ(records[1].message, "Shortcut ID 'test': Stopped - ctrl+t (App: Orvak)");
}

TEST(ActionsTable, TranscribeActionHandsOverToThePipeline) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  std::vector<std::string> calls;
  auto pipeline = std::make_shared<DictationPipeline>();
  // The callbacks write to `calls` by reference, and the final comparison needs them to have run
  // before start and stop return. The " pp" suffix makes the flag visible, so a swapped flag
  // changes the recorded text.
  pipeline->start = [&](shell::AppHandle&, const std::string& b, const std::string& s, bool pp) {
    calls.push_back("start " + b + " " + s + (pp ? " pp" : ""));
  };
  pipeline->stop = [&](shell::AppHandle&, const std::string& b, const std::string& s, bool pp) {
    calls.push_back("stop " + b + " " + s + (pp ? " pp" : ""));
  };
  app.manage(pipeline);
  find_action("transcribe")->start(app, "transcribe", "k");
  find_action("transcribe_with_post_process")->stop(app, "transcribe_with_post_process", "overlay");
  EXPECT_EQ(calls, (std::vector<std::string>{"start transcribe k", "stop transcribe_with_post_process overlay pp"}));
}

TEST(ActionsTable, TranscribeWithoutPipelineWarns) {
  test::LogCapture logs;
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  // No pipeline was given to the app, so start has to report that and return normally.
  find_action("transcribe")->start(app, "transcribe", "k");
  EXPECT_TRUE(logs.contains("the recording pipeline is not running"));
}

TEST(ActionsTable, CancelRunsTheCancelOperationAndItsReleaseDoesNothing) {
  test::TempDir dir;
  shell::HeadlessApp app(dir.path());
  int cancelled = 0;
  auto steps = std::make_shared<signal_handle::CancelSteps>();
  steps->cancel_recording = [&] { ++cancelled; };
  app.manage(steps);
  // The release comes first, while the counter is still 0, so a cancel wrongly run by stop would
  // show.
  find_action("cancel")->stop(app, "cancel", "esc");
  EXPECT_EQ(cancelled, 0);
  find_action("cancel")->start(app, "cancel", "esc");
  EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace orvak::actions
