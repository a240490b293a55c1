#pragma once
// A private data folder and headless application handle for one settings test.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "settings/kv_store.h"
#include "settings/settings.h"
#include "shell/headless_app.h"
#include "tests/support/private_env.h"
#include "tests/support/temp_dir.h"

namespace orvak::settings::test {

using orvak::test::read_file;

class SettingsFixture : public testing::Test {
protected:
  SettingsFixture() : app_(dir_ / "data") {}

  std::filesystem::path store_path() const { return dir_ / "data" / "settings_store.json"; }

  void write_store_file(const std::string& text) { orvak::test::write_file(store_path(), text); }
  void write_stored_settings(const nlohmann::json& settings) {
    write_store_file(nlohmann::json{{"settings", settings}}.dump());
  }
  // The "settings" member of the store as the store holds it now.
  nlohmann::json stored_settings() {
    auto v = KeyValueStore::open(store_path())->get("settings");
    return v ? *v : nlohmann::json();
  }

  orvak::test::TempDir dir_;
  shell::HeadlessApp app_;
  // Defaults depend on the locale: every test reads them under the same English one.
  orvak::test::ScopedEnv locale_{orvak::test::EnvOverrides{
      {"LANG", "en_US.UTF-8"}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}}};
};

}  // namespace orvak::settings::test
