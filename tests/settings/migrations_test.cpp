/*
 * Checks how settings stored by older schema versions are raised to version 3. Some tests go
 * through get_settings with a store file and so also see the write-back and its change event; the
 * step table calls apply_settings_migrations directly. That call takes the stored JSON as well as
 * the record read from it, because reading has already filled missing members with defaults and
 * the JSON alone still shows what was absent. The last test covers the separate merge that puts
 * missing default providers back.
 */
#include <gtest/gtest.h>

#include "settings/migrations.h"
#include "settings/settings_json.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/log_capture.h"

namespace orvak::settings::test {
namespace {

using nlohmann::json;
using Migrations = SettingsFixture;

// A stored record of the current version that needs nothing.
json current_record() { return get_default_settings().to_json_value(); }

TEST_F(Migrations, OldestFormatIsBroughtUpToDateAndStoredBack) {
  // There is no schema version here, so it counts as 0 and the steps for versions 0, 1 and 2
  // apply. Members such as onboarding_completed, chinese_script and overlay_style are absent too,
  // and their steps derive a value from what is present: the language zh-Hans, for one, splits
  // into zh and the simplified script.
  write_stored_settings(json::parse(R"({"push_to_talk": true, "overlay_position": "top", "selected_model": "m",
    "selected_language": "zh-Hans", "paste_delay_ms": 60, "transcribe_gpu_device": 2,
    "transcribe_accelerator": "gpu"})"));
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s.shortcut_activation, ShortcutActivation::push_to_talk);
  EXPECT_TRUE(s.onboarding_completed);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_EQ(s.selected_language, "zh");
  EXPECT_EQ(s.chinese_script, ChineseScript::simplified);
  // A numeric device index is not carried over: it reads as unset, and gpu without a device falls
  // back to auto.
  EXPECT_FALSE(s.transcribe_gpu_device);
  EXPECT_EQ(s.transcribe_accelerator, TranscribeAcceleratorSetting::auto_);
  EXPECT_EQ(s.paste_delay_ms, 20u);
  EXPECT_EQ(s.settings_schema_version, 3u);
  EXPECT_EQ(s.overlay_style, OverlayStyle::live);
  EXPECT_EQ(s.bindings, default_bindings());
  EXPECT_EQ(stored_settings(), s.to_json_value());
  // Once stored back, nothing fires again.
  app_.clear_events();
  // A write would emit a change event, so an empty list after the second read shows that nothing
  // was stored.
  EXPECT_EQ(get_settings(app_), s);
  EXPECT_TRUE(app_.events_named("store://change").empty());
}

// Each step on its own: members changed in a current record, and what the record must become.
struct StepCase {
  const char* name;
  const char* patch;         // members set on a current record
  const char* remove;        // one member removed ("" for none)
  std::function<void(AppSettings&)> expect;  // applied to the record read without migration
  bool changed;
};

class MigrationStep : public testing::TestWithParam<StepCase> {};

TEST_P(MigrationStep, ChangesWhatItShould) {
  const auto& c = GetParam();
  json stored = current_record();
  stored.merge_patch(json::parse(c.patch));
  // Removal comes after the patch, so a member that is both patched and removed ends up absent, as
  // onboarding_completed does in OnboardingWithoutModel.
  if (*c.remove) stored.erase(c.remove);
  auto read = settings_from_json_value(stored);
  ASSERT_TRUE(read) << read.error();
  AppSettings record = read.value();
  // The expectation starts from the record as read, so reading defaults cancel out and what
  // remains is the work of the migration.
  AppSettings expected = record;
  c.expect(expected);
  EXPECT_EQ(apply_settings_migrations(stored, record), c.changed);
  EXPECT_EQ(record, expected);
}

// The last value in a case is the returned flag, which can be true while the record compares
// equal: in MissingVersionCountsAsZero the record already reads as version 3, but the stored JSON
// lacks the member. A push_to_talk that is no boolean is ignored and reports no change.
INSTANTIATE_TEST_SUITE_P(
    Steps, MigrationStep,
    testing::Values(
        StepCase{"OnboardingFromModel", R"({"selected_model": "x"})", "onboarding_completed",
                 [](AppSettings& s) { s.onboarding_completed = true; }, true},
        StepCase{"OnboardingWithoutModel", R"({"onboarding_completed": true})", "onboarding_completed",
                 [](AppSettings& s) { s.onboarding_completed = false; }, true},
        StepCase{"WhatsNewBlanked", "{}", "whats_new_last_seen_version",
                 [](AppSettings& s) { s.whats_new_last_seen_version = ""; }, true},
        StepCase{"PushToTalkFalse", R"({"push_to_talk": false})", "shortcut_activation",
                 [](AppSettings& s) { s.shortcut_activation = ShortcutActivation::toggle; }, true},
        StepCase{"PushToTalkNotBoolean", R"({"push_to_talk": "yes"})", "shortcut_activation", [](AppSettings&) {},
                 false},
        StepCase{"HantBecomesZhTraditional", R"({"selected_language": "zh-Hant"})", "chinese_script",
                 [](AppSettings& s) {
                   // The match is on the exact spelling: zh-Hant is split in two, while zh-hans in
                   // the next case stays as it is and gets as_transcribed.
                   s.selected_language = "zh";
                   s.chinese_script = ChineseScript::traditional;
                 },
                 true},
        StepCase{"OtherLanguageAsTranscribed", R"({"selected_language": "zh-hans"})", "chinese_script",
                 [](AppSettings& s) { s.chinese_script = ChineseScript::as_transcribed; }, true},
        StepCase{"Version0GpuIndex", R"({"settings_schema_version": 0, "transcribe_gpu_device": 2,
                   "transcribe_accelerator": "cpu", "paste_delay_ms": 60})",
                 "",
                 [](AppSettings& s) {
                   // Version 0 resets the accelerator even from cpu and clears the device, then
                   // the later steps run as well, taking the delay from 60 to 20.
                   s.transcribe_accelerator = TranscribeAcceleratorSetting::auto_;
                   s.transcribe_gpu_device.reset();
                   s.paste_delay_ms = 20;
                   s.settings_schema_version = 3;
                 },
                 true},
        StepCase{"Version1DropsDevice", R"({"settings_schema_version": 1, "transcribe_gpu_device": "gpu-a",
                   "transcribe_accelerator": "cpu"})",
                 "",
                 [](AppSettings& s) {
                   // At version 1 the accelerator choice cpu survives; just the device string is
                   // dropped.
                   s.transcribe_gpu_device.reset();
                   s.settings_schema_version = 3;
                 },
                 true},
        StepCase{"Version2PasteDelay", R"({"settings_schema_version": 2, "paste_delay_ms": 60,
                   "transcribe_gpu_device": "gpu-a"})",
                 "",
                 [](AppSettings& s) {
                   // At version 2 the device gpu-a survives. A delay of exactly 60 becomes 20;
                   // MissingVersionCountsAsZero shows that 61 is left alone, and
                   // Version3KeepsPasteDelay that 60 is kept once the version is 3.
                   s.paste_delay_ms = 20;
                   s.settings_schema_version = 3;
                 },
                 true},
        StepCase{"MissingVersionCountsAsZero", R"({"paste_delay_ms": 61})", "settings_schema_version",
                 [](AppSettings& s) { s.settings_schema_version = 3; }, true},
        StepCase{"Version3KeepsPasteDelay", R"({"paste_delay_ms": 60})", "", [](AppSettings&) {}, false},
        StepCase{"GpuWithoutDevice", R"({"transcribe_accelerator": "gpu"})", "",
                 [](AppSettings& s) { s.transcribe_accelerator = TranscribeAcceleratorSetting::auto_; }, true},
        StepCase{"GpuWithDeviceStays", R"({"transcribe_accelerator": "gpu", "transcribe_gpu_device": "d"})", "",
                 [](AppSettings&) {}, false},
        StepCase{"OverlayNoneHidesOverlay", R"({"overlay_position": "none"})", "overlay_style",
                 [](AppSettings& s) { s.overlay_style = OverlayStyle::none; }, true},
        StepCase{"OverlayStyleLive", R"({"overlay_position": "left", "overlay_style": "minimal"})", "overlay_style",
                 [](AppSettings& s) { s.overlay_style = OverlayStyle::live; }, true},
        StepCase{"MissingBindingAdded", "{}", "bindings",
                 [](AppSettings& s) { s.bindings = default_bindings(); }, true},
        StepCase{"ChangedBindingKept", R"({"bindings": {"cancel": {"current_binding": "f1"}}})", "",
                 [](AppSettings&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Migrations, MissingBindingIsLoggedAndAdded) {
  json stored = current_record();
  stored["bindings"].erase("cancel");
  write_stored_settings(stored);
  orvak::test::LogCapture logs;
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s.bindings, default_bindings());
  std::vector<std::string> debug;
  for (const auto& r : logs.of("tilvo_app_lib::settings"))
    if (r.level == log::Level::debug) debug.push_back(r.message);
  EXPECT_EQ(debug, std::vector<std::string>{"Adding missing binding: cancel"});
  EXPECT_EQ(stored_settings(), s.to_json_value());
}

TEST_F(Migrations, EmptyObjectGetsTheStepsAndKeepsReadingDefaults) {
  write_stored_settings(json::object());
  AppSettings s = get_settings(app_);
  EXPECT_FALSE(s.onboarding_completed);
  EXPECT_EQ(s.whats_new_last_seen_version, "");
  EXPECT_EQ(s.chinese_script, ChineseScript::as_transcribed);
  EXPECT_FALSE(s.mute_while_recording);
  // The reader leaves the bindings empty for an empty object; the migration fills in all three.
  EXPECT_EQ(s.bindings.size(), 3u);
  EXPECT_EQ(stored_settings(), s.to_json_value());
}

TEST_F(Migrations, ArrayFormIsStoredBackAsAnObject) {
  // In the array form the position names the field: schema version, bindings, shortcut activation.
  // The array has no named members for the steps to look up, and it is written back from the
  // record, hence as an object.
  write_stored_settings(json::parse(R"([3, {}, "toggle"])"));
  AppSettings s = get_settings(app_);
  EXPECT_EQ(s.shortcut_activation, ShortcutActivation::toggle);
  EXPECT_EQ(s.settings_schema_version, 3u);
  EXPECT_TRUE(stored_settings().is_object());
}

TEST(Providers, MergeFollowsTheDefaults) {
  AppSettings s = get_default_settings();
  EXPECT_FALSE(ensure_default_post_process_providers(s));
  // Index 0 is openai, as the log line below shows. The merge restores this flag but keeps the
  // changed label and key.
  s.post_process_providers[0].supports_structured_output = false;
  s.post_process_providers[0].label = "Mine";
  s.post_process_api_keys["openai"] = "sk";
  s.post_process_providers.erase(s.post_process_providers.begin() + 5);  // cerebras
  s.post_process_models.erase("cerebras");
  // An added provider stays where it is; cerebras, removed above, is appended behind it rather
  // than put back at index 5.
  s.post_process_providers.push_back({"own", "Own", "http://x", true, std::nullopt, false});
  orvak::test::LogCapture logs;
  EXPECT_TRUE(ensure_default_post_process_providers(s));
  EXPECT_TRUE(s.post_process_providers[0].supports_structured_output);
  EXPECT_EQ(s.post_process_providers[0].label, "Mine");
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk");
  EXPECT_EQ(s.post_process_providers.back().id, "cerebras");
  EXPECT_EQ(s.post_process_providers[s.post_process_providers.size() - 2].id, "own");
  EXPECT_EQ(s.post_process_models.at("cerebras"), "");
  std::vector<std::string> debug;
  for (const auto& r : logs.of("tilvo_app_lib::settings")) debug.push_back(r.message);
  EXPECT_EQ(debug, std::vector<std::string>{"Updating supports_structured_output for provider 'openai' from false to true"});
}

}  // namespace
}  // namespace orvak::settings::test
