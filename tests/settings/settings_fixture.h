#pragma once
// A private data folder and headless application handle for one settings test.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/temp_dir.h"

namespace orvak::settings::test {

class SettingsFixture : public testing::Test {
protected:
  SettingsFixture() : app_(dir_ / "data") { ::setenv("LANG", "en_US.UTF-8", 1); ::unsetenv("LANGUAGE"); ::unsetenv("LC_ALL"); ::unsetenv("LC_MESSAGES"); }

  std::filesystem::path store_path() const { return dir_ / "data" / "settings_store.json"; }

  void write_store_file(const std::string& text) {
    std::filesystem::create_directories(store_path().parent_path());
    std::ofstream(store_path(), std::ios::binary) << text;
  }
  void write_stored_settings(const nlohmann::json& settings) {
    write_store_file(nlohmann::json{{"settings", settings}}.dump());
  }
  std::string read_file(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The "settings" member of the store as the store holds it now.
  nlohmann::json stored_settings() {
    auto v = KeyValueStore::open(store_path())->get("settings");
    return v ? *v : nlohmann::json();
  }

  orvak::test::TempDir dir_;
  shell::HeadlessApp app_;
};

}  // namespace orvak::settings::test
