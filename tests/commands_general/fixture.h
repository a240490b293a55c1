#pragma once
// A headless application whose data folder, log folder and XDG folders all lie in the test's
// own temporary folder, with the desktop's folder opener registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "settings/kv_store.h"
#include "shell/headless_app.h"
#include "shell_services/opener.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace orvak::commands::general::test {

namespace fs = std::filesystem;

class GeneralFixture : public ::testing::Test {
protected:
  GeneralFixture() { app.manage_once(std::make_shared<shell_services::Opener>()); }

  // The settings as the store file holds them once every pending change is written.
  nlohmann::json stored_file() {
    settings::save_all_stores();
    return nlohmann::json::parse(orvak::test::read_file(app.app_data_dir() / "settings_store.json"))["settings"];
  }
  fs::path log_folder() const { return dir / "state" / "co.kalvorend.orvak" / "logs"; }

  orvak::test::TempDir dir;
  orvak::test::ScopedEnv env{{{"XDG_DATA_HOME", (dir / "data").string()},
                              {"XDG_STATE_HOME", (dir / "state").string()},
                              {"XDG_CONFIG_HOME", (dir / "config").string()}}};
  shell::HeadlessApp app{dir / "data" / "co.kalvorend.orvak"};
  orvak::test::LogCapture logs;
};

}  // namespace orvak::commands::general::test
