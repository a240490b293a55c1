/*
 * Fixes what get_default_settings() returns and how its language and Chinese script follow the
 * environment. LocaleEnv sets the four locale variables, system_locale() takes a tag from them,
 * and default_app_language() uses "en" when there is none. A test that reads the locale holds a
 * LocaleEnv meanwhile, or the machine's own locale would decide the result. Table cases are named
 * by index, so a row added in the middle renames those after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "settings/settings.h"
#include "tray_i18n/chinese_script_locale.h"
#include "tests/support/private_env.h"

namespace orvak::settings {
namespace {

// Sets the locale variables for one test (nullptr removes one) and restores them afterwards.
class LocaleEnv {
public:
  LocaleEnv(const char* language, const char* lc_all, const char* lc_messages, const char* lang)
      : env_(orvak::test::EnvOverrides{{"LANGUAGE", value(language)},
                                       {"LC_ALL", value(lc_all)},
                                       {"LC_MESSAGES", value(lc_messages)},
                                       {"LANG", value(lang)}}) {}

private:
  // Tests for null first, as a std::string cannot be built from a null pointer. An empty string
  // stays a variable that is set but empty.
  static std::optional<std::string> value(const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; }
  // Lives as long as the LocaleEnv, so that must be a named local: a temporary would be gone
  // before the settings are read.
  orvak::test::ScopedEnv env_;
};

TEST(Defaults, FixedValuesOfAFreshRecord) {
  // The en-US and as_transcribed expected below come from this LANG; the other three are removed
  // because they take precedence over it.
  LocaleEnv env(nullptr, nullptr, nullptr, "en_US.UTF-8");
  AppSettings s = get_default_settings();
  EXPECT_EQ(s.settings_schema_version, 3u);
  EXPECT_EQ(s.hold_threshold_ms, 300u);
  EXPECT_EQ(s.history_limit, 5u);
  EXPECT_EQ(s.audio_feedback_volume, 0.5f);
  EXPECT_EQ(s.overlay_offset, 0.5);
  // An exact comparison: 0.18 has no exact binary form, so a value stored as float and widened
  // would not match.
  EXPECT_EQ(s.word_correction_threshold, 0.18);
  EXPECT_TRUE(s.mute_while_recording);
  EXPECT_FALSE(s.append_trailing_space);
  EXPECT_EQ(s.whats_new_last_seen_version, "0.1.6");
  EXPECT_EQ(s.selected_language, "auto");
  EXPECT_EQ(s.post_process_provider_id, "openai");
  EXPECT_EQ(s.paste_delay_ms, 20u);
  EXPECT_EQ(s.paste_delay_after_ms, 60u);
  EXPECT_EQ(s.app_language, "en-US");
  EXPECT_EQ(s.chinese_script, ChineseScript::as_transcribed);
  ASSERT_EQ(s.bindings.size(), 3u);
  EXPECT_EQ(s.bindings.at("transcribe").current_binding, "ctrl+space");
  EXPECT_EQ(s.bindings.at("transcribe_with_post_process").default_binding, "ctrl+shift+space");
  EXPECT_EQ(s.bindings.at("cancel").name, "Cancel");
  // An ASSERT because element 7 is read next and must exist.
  ASSERT_EQ(s.post_process_providers.size(), 8u);
  EXPECT_EQ(s.post_process_providers[7].id, "custom");
  EXPECT_TRUE(s.post_process_providers[7].allow_base_url_edit);
  for (const auto& p : s.post_process_providers) {
    EXPECT_EQ(p.models_endpoint, std::optional<std::string>("/models"));
    EXPECT_NE(p.base_url.back(), '/');
    // at() throws for a missing id. With the size checks after the loop, each map has exactly one
    // entry per provider, as long as the ids are distinct.
    EXPECT_EQ(s.post_process_api_keys.at(p.id), "");
    EXPECT_EQ(s.post_process_models.at(p.id), "");
  }
  EXPECT_EQ(s.post_process_api_keys.size(), 8u);
  EXPECT_EQ(s.post_process_models.size(), 8u);
  ASSERT_EQ(s.post_process_prompts.size(), 1u);
  const std::string& prompt = s.post_process_prompts[0].prompt;
  EXPECT_EQ(prompt.size(), 934u);
  // The first and last match coincide, so the placeholder is not repeated.
  EXPECT_EQ(prompt.find("${output}"), prompt.rfind("${output}"));
  EXPECT_FALSE(s.post_process_selected_prompt_id);
  EXPECT_EQ(s, get_default_settings());
}

struct LocaleCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  const char* app_language;
  ChineseScript script;
};

class DefaultsFromLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(DefaultsFromLocale, DeriveLanguageAndScript) {
  const auto& c = GetParam();
  LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
  AppSettings s = get_default_settings();
  EXPECT_EQ(s.app_language, c.app_language);
  EXPECT_EQ(s.chinese_script, c.script);
}

// LANGUAGE is a list whose empty and C entries are skipped: ":C:fr_FR@euro" gives fr-FR. In LC_ALL
// or LC_MESSAGES, C or POSIX ends the search instead, so LC_ALL=C with LANG=zh_CN gives "en" and
// no Chinese script.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultsFromLocale,
    testing::Values(LocaleCase{nullptr, nullptr, nullptr, "zh_TW.UTF-8", "zh-TW", ChineseScript::traditional},
                    LocaleCase{nullptr, nullptr, nullptr, nullptr, "en", ChineseScript::as_transcribed},
                    LocaleCase{nullptr, "C", nullptr, "zh_CN", "en", ChineseScript::as_transcribed},
                    LocaleCase{nullptr, "C.UTF-8", nullptr, nullptr, "en", ChineseScript::as_transcribed},
                    LocaleCase{"", "", "POSIX", "de_DE", "en", ChineseScript::as_transcribed},
                    LocaleCase{"zh_HK:en_US", "de_DE.UTF-8", nullptr, nullptr, "zh-HK", ChineseScript::traditional},
                    LocaleCase{":C:fr_FR@euro", nullptr, nullptr, "zh_CN", "fr-FR", ChineseScript::as_transcribed},
                    LocaleCase{nullptr, nullptr, "zh_CN.GB2312", "en_US", "zh-CN", ChineseScript::simplified},
                    LocaleCase{nullptr, nullptr, nullptr, "sr_RS@latin", "sr-RS", ChineseScript::as_transcribed}),
    [](const auto& info) { return std::to_string(info.index); });

// The one locale function the default language and the pages' shell_os_locale share.
struct SystemLocaleCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  // Empty when the variables name no usable locale; only default_app_language() turns that into
  // "en".
  std::optional<std::string> tag;
};
class SystemLocale : public testing::TestWithParam<SystemLocaleCase> {};
TEST_P(SystemLocale, GivesTheFirstUsableTag) {
  const auto& c = GetParam();
  LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
  EXPECT_EQ(system_locale(), c.tag);
  EXPECT_EQ(default_app_language(), c.tag.value_or("en"));
}
// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. A LANGUAGE list without a usable entry falls
// through: "POSIX:C.UTF-8" leaves pt_BR.UTF-8 from LANG, which loses its encoding and becomes
// pt-BR. A malformed entry is passed over, so "en US:es" gives es.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemLocale,
    testing::Values(SystemLocaleCase{"C:de_DE.UTF-8:fr", "en_US", nullptr, "en_US", "de-DE"},
                    SystemLocaleCase{"POSIX:C.UTF-8", nullptr, nullptr, "pt_BR.UTF-8", "pt-BR"},
                    SystemLocaleCase{nullptr, "fr_CA.UTF-8", "de_DE", "en_US.UTF-8", "fr-CA"},
                    SystemLocaleCase{nullptr, nullptr, "it_IT", "en_US.UTF-8", "it-IT"},
                    SystemLocaleCase{nullptr, nullptr, nullptr, "de_AT.ISO-8859-15@euro", "de-AT"},
                    SystemLocaleCase{"", "", "", "", std::nullopt},
                    SystemLocaleCase{nullptr, nullptr, nullptr, "POSIX", std::nullopt},
                    SystemLocaleCase{nullptr, "C.UTF-8", nullptr, "de_DE", std::nullopt},
                    SystemLocaleCase{"en US:es", nullptr, nullptr, "en US", "es"},
                    SystemLocaleCase{nullptr, nullptr, nullptr, "en US", std::nullopt},
                    SystemLocaleCase{nullptr, nullptr, nullptr, nullptr, std::nullopt}),
    [](const auto& info) { return std::to_string(info.index); });

struct ScriptCase {
  const char* tag;
  std::optional<ChineseScript> script;
};
class ScriptForLocale : public testing::TestWithParam<ScriptCase> {};
TEST_P(ScriptForLocale, Classifies) {
  EXPECT_EQ(tray_i18n::chinese_script_for_locale(GetParam().tag), GetParam().script);
}
// A script subtag outranks the region: zh-Hans-HK is simplified although zh-HK is traditional.
// Letter case, underscores and the empty subtag in "zh--tw" make no difference. The language must
// match as a whole, so zhx-TW gives no script, and zh alone counts as simplified.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptForLocale,
                         testing::Values(ScriptCase{"zh-Hans-HK", ChineseScript::simplified},
                                         ScriptCase{"zh-Hant", ChineseScript::traditional},
                                         ScriptCase{"ZH-hk", ChineseScript::traditional},
                                         ScriptCase{"zh_TW", ChineseScript::traditional},
                                         ScriptCase{"zh-MO", ChineseScript::traditional},
                                         ScriptCase{"zh-CN", ChineseScript::simplified},
                                         ScriptCase{"zh", ChineseScript::simplified},
                                         ScriptCase{"zh--tw", ChineseScript::traditional},
                                         ScriptCase{"yue-HK", ChineseScript::traditional},
                                         ScriptCase{"yue-Hans", ChineseScript::simplified},
                                         ScriptCase{"en-US", std::nullopt},
                                         ScriptCase{"", std::nullopt},
                                         ScriptCase{"zhx-TW", std::nullopt}),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace orvak::settings
