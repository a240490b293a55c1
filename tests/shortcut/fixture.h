#pragma once
// A headless application with stand-ins for the dictation side, so tests watch what the
// shortcut dispatcher hands on.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "shell/headless_app.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::shortcut::test {

struct FakeCoordinator : TranscriptionCoordinatorInput {
  void send_input(CoordinatorInput input) override {
    std::lock_guard lock(mutex);
    inputs.push_back(std::move(input));
  }
  std::vector<CoordinatorInput> snapshot() {
    std::lock_guard lock(mutex);
    return inputs;
  }
  std::mutex mutex;
  std::vector<CoordinatorInput> inputs;
};

struct FakeAction : ShortcutAction {
  void start(shell::AppHandle&, const std::string& id, const std::string& shortcut) override {
    std::lock_guard lock(mutex);
    calls.push_back("start " + id + " " + shortcut);
  }
  void stop(shell::AppHandle&, const std::string& id, const std::string& shortcut) override {
    std::lock_guard lock(mutex);
    calls.push_back("stop " + id + " " + shortcut);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

struct FakeRecording : RecordingFlag {
  bool is_recording() const override { return recording.load(); }
  std::atomic<bool> recording{false};
};

class ShortcutFixture : public ::testing::Test {
protected:
  void SetUp() override {
    app.manage<TranscriptionCoordinatorInput>(coordinator);
    auto map = std::make_shared<ShortcutActionMap>();
    map->actions["cancel"] = cancel_action;
    map->actions["test"] = test_action;
    app.manage<ShortcutActionMap>(map);
    app.manage<RecordingFlag>(recording);
  }
  void TearDown() override {
    // The back end's threads call into the application: stop them while it is whole.
    app.manage<tilvo_keys::TilvoKeysState>(nullptr);
  }
  void change(const std::function<void(settings::AppSettings&)>& fn) { settings::update_settings(app, fn); }

  orvak::test::TempDir dir;
  shell::HeadlessApp app{dir.path()};
  orvak::test::LogCapture logs;
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<FakeAction> cancel_action = std::make_shared<FakeAction>();
  std::shared_ptr<FakeAction> test_action = std::make_shared<FakeAction>();
  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
};

}  // namespace orvak::shortcut::test
