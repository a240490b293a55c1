// The MCP server's calendar reasons say what the pages say: for each of the 26 interface
// languages, the notetaker's calendar-link texts of its translation catalogue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "mcp/tools/calendar_texts.h"

namespace orvak::mcp {
namespace {

TEST(CalendarTexts, AgreeWithTheTranslationCatalogues) {
  const std::filesystem::path locales = std::filesystem::path(ORVAK_SOURCE_ROOT) / "frontend/src/i18n/locales";
  int languages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(locales)) {
    const std::string code = entry.path().filename().string();
    std::ifstream in(entry.path() / "translation.json");
    const auto links = nlohmann::json::parse(in).at("notetaker").at("calendarLinks");
    const auto& failure = links.at("failure");
    const CalendarTexts& texts = calendar_texts(code);
    const std::pair<const char*, const std::string*> fields[] = {
        {"timeout", &texts.timeout},       {"host_not_found", &texts.host_not_found},
        {"connection_refused", &texts.connection_refused}, {"http_status", &texts.http_status},
        {"too_large", &texts.too_large},   {"not_calendar", &texts.not_calendar},
        {"web_page", &texts.web_page},     {"bad_link", &texts.bad_link}};
    for (const auto& [key, text] : fields) EXPECT_EQ(*text, failure.at(key).get<std::string>()) << code << " " << key;
    EXPECT_EQ(texts.numbered, links.at("numbered").get<std::string>()) << code;
    ++languages;
  }
  EXPECT_EQ(languages, 26);
  // A locale tag finds its language; one the interface lacks speaks English.
  EXPECT_EQ(&calendar_texts("de_DE.UTF-8"), &calendar_texts("de"));
  EXPECT_EQ(&calendar_texts("zh-Hant-TW"), &calendar_texts("zh-TW"));
  EXPECT_EQ(&calendar_texts("xx"), &calendar_texts("en"));
  EXPECT_EQ(&calendar_texts(std::nullopt), &calendar_texts("en"));
}

}  // namespace
}  // namespace orvak::mcp
