#pragma once
// A headless application with the coordinator's sending side and the real actions table, so
// tests watch what the shortcut dispatcher hands on.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <variant>
#include <nlohmann/json.hpp>

#include "dictation_guard/dictation_guard.h"
#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"
#include "signal_handle/cancel.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "transcription_coordinator/coordinator.h"
#include "utils/channel.h"

namespace orvak::shortcut::test {

// The coordinator's real sending side; the test holds the receiving end instead of its thread.
struct CoordinatorTap {
  CoordinatorTap() {
    auto [tx, rx] = make_channel<transcription_coordinator::CoordinatorMessage>();
    coordinator = std::make_shared<transcription_coordinator::TranscriptionCoordinator>(std::move(tx));
    receiver = std::move(rx);
  }
  // Every input sent so far, in order.
  std::vector<transcription_coordinator::CoordinatorInput> snapshot() {
    std::lock_guard lock(mutex);
    transcription_coordinator::CoordinatorMessage message;
    while (receiver.try_recv(message) == RecvStatus::message) {
      if (auto* input = std::get_if<transcription_coordinator::CoordinatorInput>(&message)) inputs.push_back(*input);
    }
    return inputs;
  }
  std::shared_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator;
  std::mutex mutex;
  Receiver<transcription_coordinator::CoordinatorMessage> receiver;
  std::vector<transcription_coordinator::CoordinatorInput> inputs;
};

// The recording manager's flag, which needs a microphone in the real manager.
struct FakeRecording : dictation_guard::DictationRecorder {
  bool is_recording() const override { return recording.load(); }
  std::optional<std::string> recording_binding() const override {
    return recording.load() ? std::optional<std::string>("transcribe") : std::nullopt;
  }
  std::atomic<bool> recording{false};
};

// Takes a service out of the application and ends it outside the application's lock: its
// teardown joins threads that may be looking another service up at that moment.
template <class T>
void stop_service(shell::AppHandle& app) {
  auto service = app.try_state<T>();
  app.manage<T>(nullptr);
  service.reset();
}

class ShortcutFixture : public ::testing::Test {
protected:
  void SetUp() override {
    app.manage<transcription_coordinator::TranscriptionCoordinator>(coordinator.coordinator);
    app.manage<dictation_guard::DictationRecorder>(recording);
    // The cancel action runs the cancel operation; one of its steps counts the runs.
    auto steps = std::make_shared<signal_handle::CancelSteps>();
    steps->tray_to_idle = [this] { cancels.fetch_add(1); };
    app.manage<signal_handle::CancelSteps>(steps);
  }
  void TearDown() override {
    // The back end's threads call into the application: stop them while it is whole.
    stop_service<tilvo_keys::TilvoKeysState>(app);
    // Settings changed in the last 100 ms reach their file before the folder goes: a store
    // whose folder is gone keeps trying, and says so in a later case's log.
    settings::save_all_stores();
  }
  void change(const std::function<void(settings::AppSettings&)>& fn) { settings::update_settings(app, fn); }

  orvak::test::TempDir dir;
  shell::HeadlessApp app{dir.path()};
  orvak::test::LogCapture logs;
  CoordinatorTap coordinator;
  std::atomic<int> cancels{0};
  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
};

}  // namespace orvak::shortcut::test
