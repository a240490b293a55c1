/*
 * Checks the live notes window's title from two sides: a table maps tags to texts, and a walk
 * through the frontend's translation files demands the same text there. Changing a title on one
 * side alone therefore fails the second test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tray_i18n/window_titles.h"

namespace orvak::tray_i18n {
namespace {

struct TitleCase {
  std::optional<const char*> tag;
  const char* title;
};
class LiveNotesTitle : public testing::TestWithParam<TitleCase> {};
TEST_P(LiveNotesTitle, FollowsTheInterfaceLanguage) {
  auto tag = GetParam().tag ? std::optional<std::string_view>(*GetParam().tag) : std::nullopt;
  EXPECT_EQ(live_notes_title_for_locale(tag), GetParam().title) << GetParam().tag.value_or("(absent)");
}
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveNotesTitle,
    testing::Values(TitleCase{std::nullopt, "Live notes"}, TitleCase{"", "Live notes"}, TitleCase{"en-GB", "Live notes"},
                    TitleCase{"de-DE", "Live-Notizen"}, TitleCase{"fr_CA", "Notes en direct"},
                    TitleCase{"pt-BR", "Notas ao vivo"}, TitleCase{"zh-HK", "即時筆記"}, TitleCase{"zh_CN", "实时笔记"},
                    TitleCase{"ja", "リアルタイムメモ"}, TitleCase{"x-klingon", "Live notes"}),
    [](const auto& info) { return std::to_string(info.index); });

// The window's title is the heading the panel's page shows: the catalogue's
// notetaker.panel.title, for every language the interface has.
TEST(LiveNotesTitle, IsTheCatalogueTextInEveryLanguage) {
  const auto locales = test::source_dir() / "frontend/src/i18n/locales";
  int languages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(locales)) {
    // The folder's name serves as the language tag, so each entry must be a language folder with a
    // translation file.
    const std::string code = entry.path().filename().string();
    std::ifstream in(entry.path() / "translation.json");
    ASSERT_TRUE(in) << code;
    const auto catalogue = nlohmann::json::parse(in);
    // at() throws on a missing key, which fails the test instead of comparing with an empty title.
    EXPECT_EQ(live_notes_title_for_locale(code), catalogue.at("notetaker").at("panel").at("title").get<std::string>())
        << code;
    ++languages;
  }
  // Guards against a walk that finds too little; adding a language means raising this number.
  EXPECT_EQ(languages, 26);
}

}  // namespace
}  // namespace orvak::tray_i18n
