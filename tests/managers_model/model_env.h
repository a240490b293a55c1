#pragma once
// A model manager on a private data folder and a private Hugging Face cache, with the
// selection kept in memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "managers/model/model_manager.h"
#include "shell/headless_app.h"
#include "tests/support/hub_layout.h"
#include "tests/support/log_capture.h"

namespace orvak::managers::model::test {

namespace fs = std::filesystem;

// Settings kept in memory, counting writes.
struct FakeSettings {
  SelectionSettings value;
  int writes = 0;
  SettingsAccess access() {
    return {[this] { return value; }, [this](const std::string& id) {
              value.selected_model = id;
              ++writes;
            }};
  }
};

struct Env {
  orvak::test::IsolatedHome home;
  fs::path data = home.dir() / "data";
  fs::path models = data / "models";
  fs::path resources = home.dir() / "app";
  orvak::shell::HeadlessApp app{data};
  FakeSettings settings;

  std::shared_ptr<ModelManager> make(std::optional<SettingsAccess> access = std::nullopt) {
    ModelManagerOptions o;
    o.settings = access ? std::move(*access) : settings.access();
    o.resource_dir = resources;
    auto r = ModelManager::create(app, o);
    EXPECT_TRUE(r.manager) << r.error;
    return r.manager;
  }
  bool has_message(const orvak::test::LogCapture& logs, const std::string& m) const {
    for (auto& r : logs.of(kModelLogTarget)) {
      if (r.message == m) return true;
    }
    return false;
  }
};

}  // namespace orvak::managers::model::test
