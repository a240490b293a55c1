#pragma once
// The model commands on a headless app as start-up builds it: the real settings store in a
// private data folder, a registered async runtime, the real model manager and the real
// transcription manager whose engine worker runs the scripted stand-in engine.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "async_runtime/async_runtime.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace orvak::commands::models::test {

namespace fs = std::filesystem;
namespace mm = orvak::managers::model;
namespace tm = orvak::managers::transcription;

class ModelsFixture : public ::testing::Test {
protected:
  ModelsFixture() {
    fs::create_directories(dir / "home");
    fs::create_directories(models_dir());
    app.manage(runtime);
  }
  ~ModelsFixture() override {
    stop_transcription();
    runtime->stop(std::chrono::seconds(5));
  }

  fs::path models_dir() const { return dir.path() / "data" / "models"; }
  // A custom native-engine model "<id>.bin" whose file is the stand-in's script.
  void add_worker_model(const std::string& id, const nlohmann::json& script = nlohmann::json::object()) {
    orvak::test::write_file(models_dir() / (id + ".bin"), script.dump());
  }

  // Builds and registers the managers as start-up does; the model manager reads the models
  // folder as it is now.
  void start(mm::ModelManagerOptions options = {}, bool with_transcription = true) {
    auto created = mm::ModelManager::create(app, std::move(options));
    ASSERT_TRUE(created.manager) << created.error;
    models = created.manager;
    app.manage(models);
    if (!with_transcription) return;
    tm::ManagerOptions o;
    o.worker_launch = {orvak::test::orvak_executable(), {}, std::nullopt};
    o.idle_watcher = false;
    auto made = tm::TranscriptionManager::create(app, models, std::move(o));
    ASSERT_TRUE(made) << made.error();
    transcription = std::move(*made);
    app.manage(transcription);
  }

  // Lets the transcription manager go and waits until its threads have ended, so that
  // nothing outlives the test's app, log capture or folders.
  void stop_transcription() {
    if (!transcription) return;
    app.manage<tm::TranscriptionManager>(nullptr);
    EXPECT_TRUE(orvak::test::wait_until([&] { return transcription.use_count() == 1; }, std::chrono::seconds(30)));
    auto engine = transcription->supervisor().shared();
    transcription.reset();
    EXPECT_TRUE(orvak::test::wait_until([&] { return engine.use_count() == 1; }, std::chrono::seconds(30)));
  }

  void change_settings(const std::function<void(settings::AppSettings&)>& fn) { settings::update_settings(app, fn); }
  settings::AppSettings stored() { return settings::get_settings(app); }
  std::vector<std::string> model_state_types() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("model-state-changed"))
      out.push_back(nlohmann::json::parse(e.payload_json)["event_type"].get<std::string>());
    return out;
  }

  orvak::test::TempDir dir;
  orvak::test::ScopedEnv env{orvak::test::EnvOverrides{{"HOME", (dir / "home").string()},
                                                       {"HF_HOME", (dir / "hf").string()},
                                                       {"XDG_CACHE_HOME", (dir / "cache").string()}}};
  orvak::shell::HeadlessApp app{dir.path() / "data"};
  std::shared_ptr<async_runtime::AsyncRuntime> runtime = std::make_shared<async_runtime::AsyncRuntime>();
  std::shared_ptr<mm::ModelManager> models;
  std::shared_ptr<tm::TranscriptionManager> transcription;
  orvak::test::LogCapture logs;
};

}  // namespace orvak::commands::models::test
