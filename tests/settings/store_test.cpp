#include <gtest/gtest.h>

#include "tests/settings/settings_fixture.h"
#include "tests/support/wait.h"

namespace orvak::settings::test {
namespace {

using nlohmann::json;
using Store = SettingsFixture;

TEST_F(Store, FirstRunStoresTheDefaultsAndSavesThePrivateFile) {
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s, get_default_settings());
  ASSERT_TRUE(orvak::test::wait_until([&] { return std::filesystem::exists(store_path()); }));
  json file = json::parse(read_file(store_path()));
  EXPECT_EQ(file.at("settings"), get_default_settings().to_json_value());
  struct stat st {};
  ASSERT_EQ(::stat(store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto events = app_.events_named("store://change");
  ASSERT_EQ(events.size(), 1u);
  json payload = json::parse(events[0].payload_json);
  EXPECT_EQ(payload.at("key"), "settings");
  EXPECT_EQ(payload.at("exists"), true);
  EXPECT_EQ(payload.at("path"), store_path().string());
  EXPECT_TRUE(payload.contains("resourceId"));
  EXPECT_EQ(payload.at("value"), get_default_settings().to_json_value());
}

TEST_F(Store, WriteThenGetReturnsTheWrittenRecordBeforeTheFileIsSaved) {
  AppSettings s = get_settings(app_);
  s.selected_model = "parakeet";
  s.post_process_api_keys["openai"] = "sk-secret";
  write_settings(app_, s);
  EXPECT_EQ(get_settings(app_), s);
  ASSERT_TRUE(orvak::test::wait_until([&] {
    return std::filesystem::exists(store_path()) && read_file(store_path()).find("parakeet") != std::string::npos;
  }));
  EXPECT_EQ(json::parse(read_file(store_path())).at("settings").at("post_process_api_keys").at("openai"), "sk-secret");
}

TEST_F(Store, UpdateSettingsSerialisesReadModifyWrite) {
  get_settings(app_);
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) update_settings(app_, [](AppSettings& s) { s.history_limit += 1; });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(get_settings(app_).history_limit, 5u + kThreads * kEach);
}

TEST_F(Store, ReadsAWholeStoredRecordWithoutWritingBack) {
  AppSettings stored = get_default_settings();
  stored.selected_model = "whisper";
  json value = stored.to_json_value();
  value["not_a_field"] = 1;
  write_stored_settings(value);
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s, stored);
  EXPECT_TRUE(app_.events_named("store://change").empty());
  EXPECT_TRUE(stored_settings().contains("not_a_field"));
}

}  // namespace
}  // namespace orvak::settings::test
