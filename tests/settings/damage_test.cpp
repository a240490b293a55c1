// A damaged store file loses nothing that can still be read: text damage keeps the fields read
// before it, values that cannot be kept (too deep, a number out of range, the earlier of two
// equal keys, a field of the wrong kind, a "settings" that is not an object) are reset one by
// one, the file as it was is kept aside, and the log names every reset field, never a value.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "settings/settings_json.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace orvak::settings::test {
namespace {

using nlohmann::json;

constexpr const char* kSecret = "sk-secret-4711";

std::vector<std::filesystem::path> copies_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings_store.json.corrupt-", 0) == 0) out.push_back(e.path());
  return out;
}

std::vector<std::string> warns(const orvak::test::LogCapture& logs, const std::string& target) {
  std::vector<std::string> out;
  for (const auto& r : logs.of(target))
    if (r.level == log::Level::warn) out.push_back(r.message);
  return out;
}

// The record a user has stored: some fields away from their defaults, an API key among them.
AppSettings stored_record() {
  AppSettings s = get_default_settings();
  s.history_limit = 7;
  s.post_process_api_keys["openai"] = kSecret;
  s.selected_model = "kept";
  s.theme = Theme::dark;
  return s;
}

// The file as the store writes it.
std::string clean_text() { return json{{"settings", stored_record().to_json_value()}}.dump(2); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string deeply_nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct DamageCase {
  const char* name;
  std::function<std::string()> damaged;
  // Fields that keep their stored value; every other field of the record is checked by `check`.
  std::function<void(const AppSettings& got)> check;
  std::vector<std::string> store_resets;     // named by the store's log, "settings.<field>"
  std::vector<std::string> settings_resets;  // named by the settings' salvage
};

void keeps_everything(const AppSettings& got) { EXPECT_EQ(got, stored_record()); }

void keeps_the_fields_before_the_theme(const AppSettings& got) {
  const AppSettings d = get_default_settings();
  EXPECT_EQ(got.history_limit, 7u);
  EXPECT_EQ(got.post_process_api_keys.at("openai"), kSecret);
  EXPECT_EQ(got.selected_model, "kept");
  EXPECT_EQ(got.theme, d.theme);
}

void is_the_defaults(const AppSettings& got) { EXPECT_EQ(got, get_default_settings()); }

const DamageCase kCases[] = {
    {"MissingFinalByte", [] { std::string t = clean_text(); t.pop_back(); return t; }, keeps_everything, {}, {}},
    {"TrailingGarbage", [] { return clean_text() + "\n}garbage"; }, keeps_everything, {}, {}},
    {"NulInTheTheme", [] { return replaced(clean_text(), "\"dark\"", std::string("\"da\0rk\"", 7)); },
     keeps_the_fields_before_the_theme, {"settings.theme"}, {}},
    {"CutAfterTheApiKey",
     [] {
       std::string t = clean_text();
       return t.substr(0, t.find(kSecret) + std::string(kSecret).size() + 1);
     },
     [](const AppSettings& got) {
       EXPECT_EQ(got.post_process_api_keys.at("openai"), kSecret);
       EXPECT_EQ(got.history_limit, 7u);
       EXPECT_EQ(got.selected_model, "");  // after the damage
     },
     {}, {}},
    {"InvalidUtf8InAField", [] { return replaced(clean_text(), "\"kept\"", "\"\xff\xfe\""); },
     [](const AppSettings& got) {
       EXPECT_EQ(got.history_limit, 7u);
       EXPECT_EQ(got.post_process_api_keys.at("openai"), kSecret);
       EXPECT_EQ(got.selected_model, "");
     },
     {"settings.selected_model"}, {}},
    {"NumberOutOfRange", [] { return replaced(clean_text(), "\"history_limit\": 7", "\"history_limit\": 1e400"); },
     [](const AppSettings& got) {
       AppSettings want = stored_record();
       want.history_limit = get_default_settings().history_limit;
       EXPECT_EQ(got, want);
     },
     {"settings.history_limit"}, {}},
    {"DuplicateKey", [] { return replaced(clean_text(), "\"theme\": \"dark\"", "\"theme\": \"light\", \"theme\": \"dark\""); },
     keeps_everything, {"settings.theme"}, {}},
    // Deep enough to overflow a thread's stack when written back recursively, with a field
    // that makes the load write the record back.
    {"DeepValueAndADamagedField",
     [] {
       std::string t = replaced(clean_text(), "\"history_limit\": 7", "\"history_limit\": \"five\"");
       return replaced(t, "\"settings\": {", "\"settings\": {\"deep\": " + deeply_nested(20000) + ",");
     },
     [](const AppSettings& got) {
       AppSettings want = stored_record();
       want.history_limit = get_default_settings().history_limit;
       EXPECT_EQ(got, want);
     },
     {"settings.deep"}, {"history_limit"}},
    {"DeepKeyOfTheStore", [] { return replaced(clean_text(), "{", "{\"other\": " + deeply_nested(20000) + ","); },
     keeps_everything, {"other"}, {}},
    {"Empty", [] { return std::string(); }, is_the_defaults, {}, {}},
    {"AnArray", [] { return std::string("[1, 2]"); }, is_the_defaults, {}, {}},
    {"NotJson", [] { return std::string("not json at all"); }, is_the_defaults, {}, {}},
};

class DamagedStore : public SettingsFixture, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStore, KeepsWhatCanBeReadAndTheFileAsItWas) {
  const std::string damaged = GetParam().damaged();
  write_store_file(damaged);
  orvak::test::LogCapture logs;
  const AppSettings got = get_settings(app_);
  GetParam().check(got);

  // The file as it was, once, private to the user.
  auto copies = copies_of(store_path().parent_path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), damaged);
  struct stat st {};
  ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The log names the copy and every reset field, and never shows a value.
  auto w = warns(logs, "tilvo_app_lib::store");
  ASSERT_FALSE(w.empty());
  EXPECT_NE(w[0].find(copies[0].string()), std::string::npos) << w[0];
  std::vector<std::string> resets;
  for (const auto& line : w) {
    const auto at = line.find(": reset '");
    if (at == std::string::npos) continue;
    const auto from = at + 9;
    resets.push_back(line.substr(from, line.find('\'', from) - from));
  }
  EXPECT_EQ(resets, GetParam().store_resets);
  auto sw = warns(logs, "tilvo_app_lib::settings");
  std::vector<std::string> dropped;
  for (const auto& line : sw)
    if (line.rfind("Dropping invalid settings field '", 0) == 0)
      dropped.push_back(line.substr(33, line.find('\'', 33) - 33));
  EXPECT_EQ(dropped, GetParam().settings_resets);
  EXPECT_EQ(logs.count(kSecret), 0);

  // What was kept is saved, and a later start reads it cleanly.
  ASSERT_TRUE(orvak::test::wait_until([&] {
    std::string now = read_file(store_path());
    return now != damaged && json::accept(now);
  }));
  const json saved = json::parse(read_file(store_path()));
  auto reread = settings_from_json_value(saved.at("settings"));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, got);
  EXPECT_FALSE(saved.contains("other"));
  EXPECT_FALSE(saved.at("settings").contains("deep"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStore, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values that the settings cannot read are reset, and the file that holds them is kept first.
struct UnreadableCase {
  const char* name;
  json settings;
  std::vector<std::string> dropped;  // fields named by the salvage; none: the defaults replace all
};

class UnreadableSettings : public SettingsFixture, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettings, AreResetAfterTheFileIsKept) {
  write_stored_settings(GetParam().settings);
  const std::string before = read_file(store_path());
  orvak::test::LogCapture logs;
  const AppSettings got = get_settings(app_);
  auto copies = copies_of(store_path().parent_path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), before);
  auto w = warns(logs, "tilvo_app_lib::store");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("held settings that were reset"), std::string::npos) << w[0];
  EXPECT_NE(w[0].find(copies[0].string()), std::string::npos) << w[0];
  auto sw = warns(logs, "tilvo_app_lib::settings");
  if (GetParam().dropped.empty()) {
    EXPECT_EQ(sw.back(), "Stored settings are not a JSON object; falling back to defaults");
  } else {
    ASSERT_EQ(sw.size(), 1 + GetParam().dropped.size());
    for (std::size_t i = 0; i < GetParam().dropped.size(); ++i)
      EXPECT_EQ(sw[i + 1], "Dropping invalid settings field '" + GetParam().dropped[i] + "', keeping its default");
    EXPECT_EQ(got.selected_model, "kept");
  }
  EXPECT_EQ(stored_settings(), got.to_json_value());
  EXPECT_EQ(logs.count(kSecret), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettings,
    testing::Values(UnreadableCase{"AString", "hello", {}}, UnreadableCase{"Null", nullptr, {}},
                    UnreadableCase{"AnArray", json::array({1, 2}), {}},
                    UnreadableCase{"AKeyInPlaceOfTheKeys",
                                   json{{"settings_schema_version", 3}, {"selected_model", "kept"},
                                        {"post_process_api_keys", kSecret}},
                                   {"post_process_api_keys"}},
                    UnreadableCase{"AFieldOfTheWrongKind",
                                   json{{"settings_schema_version", 3}, {"selected_model", "kept"}, {"history_limit", "five"}},
                                   {"history_limit"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO in place of the file would block the open for ever: it is refused, and the defaults
// are used.
using FifoStore = SettingsFixture;

TEST_F(FifoStore, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  std::filesystem::create_directories(store_path().parent_path());
  ASSERT_EQ(::mkfifo(store_path().c_str(), 0600), 0);
  orvak::test::LogCapture logs;
  EXPECT_EQ(get_settings(app_), get_default_settings());
  auto w = warns(logs, "tilvo_app_lib::store");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("cannot be read (not a regular file)"), std::string::npos) << w[0];
  EXPECT_TRUE(copies_of(store_path().parent_path()).empty());
}

}  // namespace
}  // namespace orvak::settings::test
