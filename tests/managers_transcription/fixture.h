#pragma once
// A transcription manager on a private data folder: the real model registry, the real engine
// worker (the stand-in native library, scripted per test) and the synthetic Parakeet model,
// with an injected wall clock.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "commands/typed_events.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/synthetic_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::managers::transcription::test {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kTwoDevices = R"([
  {"name":"Stand-in CPU","description":"Stand-in processor","kind":"cpu","type":0,"id":"cpu0","memory":0},
  {"name":"Test GPU","description":"","kind":"vulkan","type":1,"id":"gpu0","memory":8589934592}
])";

// The synthetic Parakeet model's transcript of any input.
inline constexpr const char* kParakeetText =
    "Hello world. This is a test. Count one two three four five six seven eight nine ten eleven twelve!";
inline constexpr const char* kParakeetId = "parakeet-tdt-0.6b-v2";

class ManagerFixture : public ::testing::Test {
protected:
  ManagerFixture() {
    fs::create_directories(dir_ / "home");
    fs::create_directories(models_dir());
  }
  ~ManagerFixture() override { stop_manager(); }

  // Lets the manager go and waits until its live-stream worker and its engine thread have
  // ended, so that nothing outlives the test's app, log capture or folders.
  void stop_manager() {
    if (!manager_) return;
    app_.manage<TranscriptionManager>(nullptr);
    EXPECT_TRUE(orvak::test::wait_until([&] { return manager_.use_count() == 1; }, std::chrono::seconds(30)));
    std::shared_ptr<engine_supervisor::supervisor::SupervisorShared> engine = manager_->supervisor().shared();
    manager_.reset();
    EXPECT_TRUE(orvak::test::wait_until([&] { return engine.use_count() == 1; }, std::chrono::seconds(30)));
  }
  // Registers the manager with the app, as start-up does, for the commands.
  void register_service() { app_.manage<TranscriptionManager>(manager_); }

  fs::path models_dir() const { return dir_.path() / "data" / "models"; }

  // A custom native-engine model "<id>.bin" whose file is the stand-in's script.
  void add_worker_model(const std::string& id, const json& script) {
    orvak::test::write_file(models_dir() / (id + ".bin"), script.dump());
  }
  void add_parakeet() { orvak::test::install_synthetic_parakeet(models_dir()); }
  void change_settings(const std::function<void(settings::AppSettings&)>& fn) { settings::update_settings(app_, fn); }

  TranscriptionManager& start(ManagerOptions options = {}) {
    stop_manager();
    auto created = orvak::managers::model::ModelManager::create(app_);
    EXPECT_TRUE(created.manager) << created.error;
    models_ = created.manager;
    if (options.worker_launch.executable.empty()) {
      options.worker_launch = engine_supervisor::supervisor::WorkerLaunch{orvak::test::orvak_executable(),
                                                       {{"ORVAK_STANDIN_DEVICES", kTwoDevices}}, std::nullopt};
    }
    options.idle_watcher = watch_idle_;
    options.clock = clock_ ? clock_ : [this] { return now_ms_.load(); };
    if (!options.is_recording) options.is_recording = [this] { return recording_.load(); };
    auto made = TranscriptionManager::create(app_, models_, std::move(options));
    EXPECT_TRUE(made) << made.error();
    manager_ = std::move(*made);
    return *manager_;
  }

  std::vector<nlohmann::ordered_json> model_events() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : app_.events_named("model-state-changed")) out.push_back(nlohmann::ordered_json::parse(e.payload_json));
    return out;
  }
  static std::vector<float> audio(std::size_t n, float v = 0.25f) { return std::vector<float>(n, v); }

  orvak::test::TempDir dir_;
  orvak::shell::HeadlessApp app_{dir_.path() / "data"};
  // The live preview sends typed events, which the set-up step mounts in the application.
  bool typed_events_mounted_ = (orvak::commands::mount_typed_events(app_), true);
  orvak::test::ScopedEnv env_{orvak::test::EnvOverrides{{"HOME", (dir_ / "home").string()},
                                                        {"HF_HOME", (dir_ / "hf").string()},
                                                        {"XDG_CACHE_HOME", (dir_ / "cache").string()}}};
  orvak::test::LogCapture logs_;
  std::atomic<std::int64_t> now_ms_{1'700'000'000'000};
  std::atomic<bool> recording_{false};
  // Whether start() runs the manager's idle watcher thread (most tests drive its passes).
  bool watch_idle_ = false;
  // The manager's wall clock when set; else `now_ms_`, which the tests move by hand.
  std::function<std::int64_t()> clock_;
  std::shared_ptr<orvak::managers::model::ModelManager> models_;
  std::shared_ptr<TranscriptionManager> manager_;
};

}  // namespace orvak::managers::transcription::test
