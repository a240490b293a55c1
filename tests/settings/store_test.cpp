#include <gtest/gtest.h>

#include "tests/settings/settings_fixture.h"
#include "portable/portable.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace orvak::settings::test {
namespace {

using nlohmann::json;
using Store = SettingsFixture;

TEST_F(Store, FirstRunStoresTheDefaultsAndSavesThePrivateFile) {
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s, get_default_settings());
  // The file can appear after get_settings has returned, so reading it straight away could fail.
  ASSERT_TRUE(orvak::test::wait_until([&] { return std::filesystem::exists(store_path()); }));
  json file = json::parse(read_file(store_path()));
  EXPECT_EQ(file.at("settings"), get_default_settings().to_json_value());
  struct stat st {};
  ASSERT_EQ(::stat(store_path().c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode; what is left gives access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto events = app_.events_named("store://change");
  // The record is stored whole under one key, so a first run gives one event and not one per
  // member.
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
  // Existence alone is not enough: the first get_settings can already have saved the defaults, so
  // the wait is for the new text.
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
      // update_settings must hold off other callers for the whole read, change and write; a lost
      // increment would show as a total below 5 + 8 * 20 = 165.
      for (int i = 0; i < kEach; ++i) update_settings(app_, [](AppSettings& s) { s.history_limit += 1; });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(get_settings(app_).history_limit, 5u + kThreads * kEach);
}

TEST_F(Store, ReadsAWholeStoredRecordWithoutWritingBack) {
  AppSettings stored = get_default_settings();
  stored.selected_model = "whisper";
  json value = stored.to_json_value();
  // An unknown member is no reason to rewrite: the record reads without error and needs no
  // migration, so the stored value stays as it is and the member survives.
  value["not_a_field"] = 1;
  write_stored_settings(value);
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s, stored);
  EXPECT_TRUE(app_.events_named("store://change").empty());
  EXPECT_TRUE(stored_settings().contains("not_a_field"));
}

}  // namespace
}  // namespace orvak::settings::test

namespace orvak::settings::test {
namespace {

using nlohmann::json;
using Damage = SettingsFixture;

std::vector<std::string> warnings(const orvak::test::LogCapture& logs, const std::string& target) {
  std::vector<std::string> out;
  for (const auto& r : logs.of(target))
    if (r.level == log::Level::warn) out.push_back(r.message);
  return out;
}

// rfind with start 0 can match only at the beginning, so this lists files whose name starts with
// that prefix. The folder must exist, or the iterator throws.
std::vector<std::filesystem::path> corrupt_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings_store.json.corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

// A byte-order mark before the object, as some editors save it, is read past: every stored
// value stays, and nothing is reported or copied.
TEST_F(Damage, AByteOrderMarkBeforeTheObjectIsNoDamage) {
  AppSettings stored = get_default_settings();
  stored.selected_model = "kept";
  stored.theme = Theme::dark;
  write_store_file("\xEF\xBB\xBF" + json{{"settings", stored.to_json_value()}}.dump());
  orvak::test::LogCapture logs;
  EXPECT_EQ(get_settings(app_), stored);
  EXPECT_TRUE(warnings(logs, "tilvo_app_lib::store").empty());
  EXPECT_TRUE(corrupt_copies(store_path().parent_path()).empty());
}

TEST_F(Damage, UnreadableFileIsReportedAndNotCopied) {
  // Removing the permissions does not stop root from reading, so the read would succeed and the
  // test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_store_file(R"({"settings": {}})");
  std::filesystem::permissions(store_path(), std::filesystem::perms::none);
  orvak::test::LogCapture logs;
  EXPECT_EQ(get_settings(app_), get_default_settings());
  EXPECT_TRUE(corrupt_copies(store_path().parent_path()).empty());
  EXPECT_EQ(warnings(logs, "tilvo_app_lib::store").size(), 1u);
}

TEST_F(Damage, FolderInPlaceOfTheFileIsReportedAndLeftAlone) {
  std::filesystem::create_directories(store_path());
  orvak::test::LogCapture logs;
  EXPECT_EQ(get_settings(app_), get_default_settings());
  EXPECT_FALSE(warnings(logs, "tilvo_app_lib::store").empty());
  EXPECT_TRUE(std::filesystem::is_directory(store_path()));
}

TEST_F(Damage, StoredStringFallsBackToDefaultsWithTwoWarnings) {
  // The settings member is a string here, so the file is valid JSON and the damage is found when
  // the record is read, not when the file is parsed.
  write_stored_settings("hello");
  orvak::test::LogCapture logs;
  AppSettings s = get_settings(app_);
  auto w = warnings(logs, "tilvo_app_lib::settings");
  ASSERT_EQ(w.size(), 2u);
  // The stored text itself is not shown: it could be a key.
  EXPECT_EQ(w[0], "Failed to parse stored settings (invalid type: string [REDACTED], expected struct AppSettings); "
                  "salvaging valid fields");
  EXPECT_EQ(w[1], "Stored settings are not a JSON object; falling back to defaults");
  // The migrations still run against the stored value, which has no members.
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_EQ(stored_settings(), s.to_json_value());
}

struct SalvageCase {
  const char* stored;
  // One name per expected warning, in alphabetical order because the JSON object sorts its keys:
  // the second case lists custom_words before history_limit though the text has them the other
  // way.
  std::vector<std::string> dropped;
};
// WithParamInterface adds the parameter alone; TestWithParam would bring in testing::Test a second
// time beside the fixture's.
class Salvage : public SettingsFixture, public testing::WithParamInterface<SalvageCase> {};

TEST_P(Salvage, KeepsEveryReadableMemberAndDropsTheRest) {
  json stored = json::parse(GetParam().stored);
  write_stored_settings(stored);
  orvak::test::LogCapture logs;
  AppSettings s = get_settings(app_);
  auto w = warnings(logs, "tilvo_app_lib::settings");
  // One general warning, then one for each dropped member. Members that name no field, such as
  // unknown in the second case, are left out without a warning.
  ASSERT_EQ(w.size(), 1 + GetParam().dropped.size());
  EXPECT_EQ(w[0].rfind("Failed to parse stored settings (", 0), 0u);
  for (std::size_t i = 0; i < GetParam().dropped.size(); ++i)
    EXPECT_EQ(w[i + 1], "Dropping invalid settings field '" + GetParam().dropped[i] + "', keeping its default");
  EXPECT_EQ(s.selected_model, "kept");
  EXPECT_EQ(s.theme, Theme::dark);
  AppSettings d = get_default_settings();
  // Each of these is either faulty or absent in a case, and both ways lead to the default.
  EXPECT_EQ(s.history_limit, d.history_limit);
  EXPECT_EQ(s.custom_words, d.custom_words);
  EXPECT_EQ(s.bindings, d.bindings);
  EXPECT_EQ(stored_settings(), s.to_json_value());
  // Members that name no field are not carried into the rewritten record.
  const json fields = get_default_settings().to_json_value();
  for (const auto& [key, value] : stored.items()) {
    if (!fields.contains(key)) {
      EXPECT_FALSE(stored_settings().contains(key)) << key;
    }
  }
}

// 1e300 and 18446744073709551616, which is 2^64, arrive as doubles and are refused for an integer
// field; 70000 is above the u16 limit of 65535, and 9 is outside the log levels 1 to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Salvage,
    testing::Values(
        SalvageCase{R"({"settings_schema_version": 3, "selected_model": "kept", "theme": "dark",
                        "history_limit": "five"})",
                    {"history_limit"}},
        SalvageCase{R"({"settings_schema_version": 3, "selected_model": "kept", "theme": "dark",
                        "history_limit": 1e300, "custom_words": [1], "unknown": {"x": 1}})",
                    {"custom_words", "history_limit"}},
        SalvageCase{R"({"settings_schema_version": 3, "selected_model": "kept", "theme": "dark",
                        "history_limit": 18446744073709551616, "bindings": {"transcribe": 5}})",
                    {"bindings", "history_limit"}},
        SalvageCase{R"({"settings_schema_version": 3, "selected_model": "kept", "theme": "dark",
                        "history_limit": -1, "selected_channel": 70000, "log_level": 9})",
                    {"history_limit", "log_level", "selected_channel"}}),
    [](const auto& info) { return std::to_string(info.index); });

// The portable folder is decided once per process: this case runs in a fresh one.
TEST(PortableStore, PortableModeUsesThePortableFolderOnly) {
  ORVAK_IN_FRESH_PROCESS({
    orvak::test::TempDir dir;
    shell::HeadlessApp app(dir / "data");
    auto portable = dir / "Data";
    ASSERT_TRUE(portable::set_portable_data_dir(portable));
    AppSettings s = get_settings(app);
    s.selected_model = "portable";
    write_settings(app, s);
    ASSERT_TRUE(orvak::test::wait_until([&] {
      // The wait is for the changed value, as a save of the defaults may come first.
      return read_file(portable / "settings_store.json").find("\"portable\"") != std::string::npos;
    }));
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
  });
}

TEST_F(Store, ASaveDoesNotBringBackARemovedFolder) {
  get_settings(app_);
  auto store = KeyValueStore::open(store_path());
  ASSERT_TRUE(store->save());
  ASSERT_TRUE(std::filesystem::exists(store_path()));
  // This takes away the test's top folder, not just data inside it. The save then fails and leaves
  // no folder behind, whereas ADataFolderRemovedWhileRunningIsMadeAgain shows data being made
  // again while its parent stands.
  std::filesystem::remove_all(dir_.path());
  store->set("later", 1);
  auto saved = store->save();
  ASSERT_FALSE(saved);
  // The start alone is compared, because the reason for the failure follows the colon.
  EXPECT_EQ(saved.error().rfind("cannot create folder " + dir_.path().string() + ": ", 0), 0u) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(dir_.path()));
  EXPECT_EQ(store->get("later"), json(1));  // the value stays for later reads
  std::filesystem::create_directories(dir_.path());  // for the fixture's own clean-up
}

TEST_F(Store, ADataFolderRemovedWhileRunningIsMadeAgain) {
  get_settings(app_);
  auto store = KeyValueStore::open(store_path());
  ASSERT_TRUE(store->save());
  std::filesystem::remove_all(dir_ / "data");
  store->set("later", 1);
  // By the store's own save, as a change while the program runs is saved.
  ASSERT_TRUE(orvak::test::wait_until([&] {
    std::error_code ec;
    return std::filesystem::exists(store_path(), ec) && read_file(store_path()).find("\"later\"") != std::string::npos;
  }));
  EXPECT_EQ(json::parse(read_file(store_path())).at("later"), 1);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Store, ASaveCreatesMissingFoldersBelowOneThatExists) {
  auto path = dir_ / "a" / "b" / "store.json";
  auto store = KeyValueStore::open(path);
  store->set("k", "v");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(read_file(path)).at("k"), "v");
  struct stat st {};
  // The upper of the two new folders is checked, to show that the private mode is given to parents
  // made on the way as well.
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orvak::settings::test
