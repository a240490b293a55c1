/*
 * Turns language tags into tray texts and Chinese tags into a script, and checks both results. A
 * table of tags compares two texts of each record, which is enough to tell the expected records
 * apart; the other cases look at whole records, at the translations and at lookups from several
 * threads. Tags match without regard to case and with "-" or "_" between their parts. A tag that
 * is absent, empty or unknown ends at English, while the script lookup answers with no value for a
 * language it does not handle.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tray_i18n/chinese_script_locale.h"
#include "tray_i18n/tray_labels.h"

namespace orvak::tray_i18n {
namespace {

using settings::ChineseScript;

// The record each key stands for, told apart by its "cancel" and "settings" texts.
struct Expected {
  const char* cancel;
  const char* settings;
};
const Expected kEn{"Cancel", "Settings..."};
const Expected kDe{"Abbrechen", "Einstellungen..."};
// Both Chinese records have the same "cancel" text, so only "settings" separates simplified from
// traditional.
const Expected kZh{"取消", "设置..."};
const Expected kZhTw{"取消", "設定..."};

struct LabelCase {
  // An absent tag and an empty one are separate inputs, and the table has a row for each.
  std::optional<const char*> tag;
  Expected record;
};
class LabelsForLocale : public testing::TestWithParam<LabelCase> {};
TEST_P(LabelsForLocale, PicksTheRecord) {
  // The conversion keeps an absent tag absent; going through a plain string would turn it into the
  // empty tag and leave that case untested.
  auto tag = GetParam().tag ? std::optional<std::string_view>(*GetParam().tag) : std::nullopt;
  TrayLabels labels = tray_labels_for_locale(tag);
  EXPECT_EQ(labels.cancel, GetParam().record.cancel) << GetParam().tag.value_or("(absent)");
  EXPECT_EQ(labels.settings, GetParam().record.settings) << GetParam().tag.value_or("(absent)");
}
// A script part outranks the region: zh-Hans-TW is simplified although zh-TW is traditional. Where
// both scripts appear, as in zh-hans-hant, traditional wins. Without a script, TW, HK and MO mean
// traditional, other zh tags simplified, and yue traditional. The language is the whole first
// part, so "tw" alone is English, and so is "de" followed by further letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelsForLocale,
    testing::Values(LabelCase{std::nullopt, kEn}, LabelCase{"", kEn}, LabelCase{"en", kEn},
                    LabelCase{"en-GB", kEn}, LabelCase{"EN_us", kEn}, LabelCase{"de", kDe},
                    LabelCase{"DE", kDe}, LabelCase{"de-DE", kDe}, LabelCase{"de_AT", kDe},
                    LabelCase{"de-CH-1996", kDe}, LabelCase{"zh-TW", kZhTw}, LabelCase{"zh_TW", kZhTw},
                    LabelCase{"ZH-tw", kZhTw}, LabelCase{"zh-Hant", kZhTw}, LabelCase{"zh-HK", kZhTw},
                    LabelCase{"zh_MO", kZhTw}, LabelCase{"zh-Hant-CN", kZhTw}, LabelCase{"zh-hans-hant", kZhTw},
                    LabelCase{"yue", kZhTw}, LabelCase{"yue-HK", kZhTw}, LabelCase{"zh", kZh},
                    LabelCase{"zh-CN", kZh}, LabelCase{"zh-SG", kZh}, LabelCase{"zh-Hans", kZh},
                    LabelCase{"zh-Hans-TW", kZh}, LabelCase{"zh-Hans-HK", kZh}, LabelCase{"yue-Hans", kZh},
                    LabelCase{"nb-NO", kEn}, LabelCase{"fi", kEn}, LabelCase{"tw", kEn},
                    LabelCase{"x-klingon", kEn}, LabelCase{"de\xC3\x9F", kEn}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(LabelsForLocale, PortugueseServesEveryRegion) {
  EXPECT_EQ(tray_labels_for_locale("pt-BR"), tray_labels_for_locale("pt"));
  EXPECT_EQ(tray_labels_for_locale("pt_PT"), tray_labels_for_locale("pt"));
  // Rules out that the two equalities above hold merely because all these tags fell back to
  // English.
  EXPECT_NE(tray_labels_for_locale("pt"), tray_labels_for_locale("x-klingon"));
}

TEST(LabelsForLocale, EnglishAndFrenchHaveEveryText) {
  TrayLabels en = tray_labels_for_locale("en");
  // The texts are matched by position, so this list must follow the order in which the fields of
  // TrayLabels are declared.
  EXPECT_EQ(en, (TrayLabels{"Cancel", "Check for Updates...", "Copy Last Transcript", "Model", "Open Orvak",
                            "Past Notes", "Paste Last Transcript", "Quit", "Settings...", "Start Notetaker",
                            "Stop Notetaker", "Unload Model"}));
  // There is no separate Canadian record: the region is ignored and the French one is used.
  TrayLabels fr = tray_labels_for_locale("fr-CA");
  EXPECT_EQ(fr.cancel, "Annuler");
  EXPECT_EQ(fr.check_updates, "Rechercher des mises à jour...");
  EXPECT_EQ(fr.settings, "Paramètres...");
  EXPECT_EQ(fr.open_orvak, "Ouvrir Orvak");
  EXPECT_EQ(fr.past_notes, "Notes passées");
  EXPECT_EQ(fr.paste_last_transcript, "Coller la dernière transcription");
  EXPECT_EQ(fr.start_notetaker, "Démarrer Notetaker");
  EXPECT_EQ(fr.stop_notetaker, "Arrêter Notetaker");
}

TEST(LabelsForLocale, GivenRowsAreExact) {
  struct Row {
    const char* key;
    const char* cancel;
    const char* check_updates;
    const char* settings;
  };
  // Whole texts are compared, including the ending, which is three dots in four of the rows and
  // the single character "…" in the Japanese one.
  for (const Row& row : {Row{"de", "Abbrechen", "Nach Updates suchen...", "Einstellungen..."},
                         Row{"fr", "Annuler", "Rechercher des mises à jour...", "Paramètres..."},
                         Row{"ja", "キャンセル", "アップデートを確認…", "設定…"},
                         Row{"zh", "取消", "检查更新...", "设置..."},
                         Row{"zh-TW", "取消", "檢查更新...", "設定..."}}) {
    TrayLabels l = tray_labels_for_locale(row.key);
    EXPECT_EQ(l.cancel, row.cancel) << row.key;
    EXPECT_EQ(l.check_updates, row.check_updates) << row.key;
    EXPECT_EQ(l.settings, row.settings) << row.key;
  }
}

// Each language writes its seven texts in its own words: only "Model", where the language's
// word is the same, may read as in English. Japanese ends the two opening items with "…",
// every other language with "...".
TEST(LabelsForLocale, EveryLanguageTranslatesItsTexts) {
  const TrayLabels en = tray_labels_for_locale("en");
  // All keys except English. One whose record were missing would fall back to English and fail the
  // comparisons below, so a new language should be added here and, unless it fills all twelve
  // labels, in the next list.
  for (const char* key : {"ar", "bg", "ca", "cs", "da", "de", "es", "fr", "he", "hi", "id", "it", "ja", "ko",
                          "ne", "nl", "pl", "pt", "ru", "sv", "tr", "uk", "vi", "zh", "zh-TW"}) {
    const TrayLabels l = tray_labels_for_locale(key);
    EXPECT_NE(l.cancel, en.cancel) << key;
    EXPECT_NE(l.check_updates, en.check_updates) << key;
    EXPECT_NE(l.copy_last_transcript, en.copy_last_transcript) << key;
    EXPECT_NE(l.quit, en.quit) << key;
    EXPECT_NE(l.settings, en.settings) << key;
    EXPECT_NE(l.unload_model, en.unload_model) << key;
    // The key is made a string so that its characters are compared and not two pointers.
    const std::string ending = std::string(key) == "ja" ? "…" : "...";
    EXPECT_TRUE(l.check_updates.ends_with(ending) && l.settings.ends_with(ending)) << key;
  }
  // French is the one translation with all twelve texts; these four are the ones that the earlier
  // French case does not look at.
  const TrayLabels fr = tray_labels_for_locale("fr");
  EXPECT_EQ(fr.copy_last_transcript, "Copier la dernière transcription");
  EXPECT_EQ(fr.model, "Modèle");
  EXPECT_EQ(fr.quit, "Quitter");
  EXPECT_EQ(fr.unload_model, "Décharger le modèle");
}

// Every record other than English and French leaves exactly the five notetaker and window
// labels empty and fills the other seven.
TEST(LabelsForLocale, OtherRecordsKeepTheirShape) {
  // The same keys without "fr", which has texts for the five labels too.
  for (const char* key : {"ar", "bg", "ca", "cs", "da", "de", "es", "he", "hi", "id", "it", "ja", "ko",
                          "ne", "nl", "pl", "pt", "ru", "sv", "tr", "uk", "vi", "zh", "zh-TW"}) {
    TrayLabels l = tray_labels_for_locale(key);
    // The joined text is empty only if each of the five is. The empty strings matter to the menu,
    // which shows the English label in their place.
    EXPECT_EQ(l.open_orvak + l.past_notes + l.paste_last_transcript + l.start_notetaker + l.stop_notetaker, "")
        << key;
    // Pointers avoid copying the texts; they lead into l and are used only within this round.
    for (const std::string* text : {&l.cancel, &l.check_updates, &l.copy_last_transcript, &l.model, &l.quit,
                                    &l.settings, &l.unload_model})
      EXPECT_FALSE(text->empty()) << key;
  }
}

TEST(LabelsForLocale, ConcurrentFirstLookupsAgree) {
  std::vector<std::future<TrayLabels>> lookups;
  // The async policy forces a thread for each lookup; without it the library could put the work
  // off until get() and run the lookups one after another.
  for (int i = 0; i < 8; ++i)
    lookups.push_back(std::async(std::launch::async, [] { return tray_labels_for_locale("zh_HK"); }));
  // get() waits for its thread and hands on an exception, so a lookup that throws fails the test
  // as well.
  for (auto& lookup : lookups) EXPECT_EQ(lookup.get().settings, "設定...");
}

// Only the tags the settings defaults' tests do not already cover.
struct ScriptCase {
  const char* tag;
  // No value means that the language is not one this lookup handles.
  std::optional<ChineseScript> script;
};
class ScriptForLocale : public testing::TestWithParam<ScriptCase> {};
TEST_P(ScriptForLocale, Classifies) {
  EXPECT_EQ(chinese_script_for_locale(GetParam().tag), GetParam().script) << GetParam().tag;
}
// The script may stand anywhere after the language, and Hant wins even when Hans comes last, as in
// zh-Hant-TW-Hans. "zh-" with nothing behind it counts as plain zh. The first part has to be zh or
// yue: cmn-Hant gives no value in spite of its script, and neither does tw-zh.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptForLocale,
                         testing::Values(ScriptCase{"zh-TW", ChineseScript::traditional},
                                         ScriptCase{"zh-Hans-TW", ChineseScript::simplified},
                                         ScriptCase{"zh-Hant-TW-Hans", ChineseScript::traditional},
                                         ScriptCase{"ZH_hk", ChineseScript::traditional},
                                         ScriptCase{"zh-", ChineseScript::simplified},
                                         ScriptCase{"yue", ChineseScript::traditional},
                                         ScriptCase{"ja", std::nullopt},
                                         ScriptCase{"cmn-Hant", std::nullopt},
                                         ScriptCase{"tw-zh", std::nullopt}),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace orvak::tray_i18n
