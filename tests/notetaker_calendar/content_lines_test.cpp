/*
 * Pins down how raw calendar text becomes a list of properties, each with a name, parameters and a
 * value. The cases follow the reading order: line ends and folds first, then the split into name,
 * parameters and value, then what is skipped. Undoing backslash escapes is a separate call, tested
 * last, so values from the reader are still escaped.
 */
#include <gtest/gtest.h>

#include "notetaker/calendar/content_lines.h"

namespace orvak::notetaker {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(ContentLines, LineEndsAndByteOrderMarksGiveTheSameProperties) {
  // The last text starts with two byte order marks, and both must go or the first name would not
  // be "BEGIN". Its literal is split because B and E are hex digits and would otherwise be read as
  // part of the \xBF escape.
  const std::vector<std::string> texts = {
      "BEGIN:VEVENT\r\nSUMMARY:A\r\nEND:VEVENT\r\n",
      "BEGIN:VEVENT\nSUMMARY:A\nEND:VEVENT",
      "BEGIN:VEVENT\rSUMMARY:A\rEND:VEVENT\r",
      "BEGIN:VEVENT\r\nSUMMARY:A\nEND:VEVENT\r",
      "\xEF\xBB\xBF\xEF\xBB\xBF" "BEGIN:VEVENT\r\nSUMMARY:A\r\nEND:VEVENT\r\n",
  };
  for (const auto& text : texts) {
    auto p = calendar::read_content_lines(text);
    ASSERT_EQ(p.size(), 3u) << text;
    EXPECT_EQ(p[0].name, "BEGIN");
    EXPECT_EQ(p[0].value, "VEVENT");
    EXPECT_EQ(p[1].name, "SUMMARY");
    EXPECT_EQ(p[1].value, "A");
    EXPECT_EQ(p[2].value, "VEVENT");
  }
}

TEST(ContentLines, Unfolding) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  };
  // A fold takes away the line end and exactly one blank or tab. In the second case the second
  // blank is content and stays, giving "Team fol low-up".
  const std::vector<Case> cases = {
      {"SUMMARY:Team fol\r\n low-up\r\n", {"Team follow-up"}},
      {"SUMMARY:Team fol\r\n  low-up\r\n", {"Team fol low-up"}},
      {"SUMMARY:Team fol\r\n\tlow-up\r\n", {"Team follow-up"}},
      // An empty line ends the fold: the continuation joins the empty line.
      {"SUMMARY:Team fol\r\n\r\n X:low-up\r\n", {"Team fol", "low-up"}},
      {"SUMMARY:a\r\n b\r\n c\r\n", {"abc"}},
      // A continuation with nothing before it is a line of its own.
      {" X:lone\r\n", {"lone"}},
  };
  for (const auto& c : cases) {
    auto p = calendar::read_content_lines(c.text);
    std::vector<std::string> values;
    for (const auto& prop : p) values.push_back(prop.value);
    EXPECT_EQ(values, c.values) << c.text;
  }
}

// The first colon outside quotes starts the value and later ones belong to it. Inside quotes,
// colons and semicolons are plain text, and the quotes themselves are not kept.
TEST(ContentLines, QuotedParametersKeepTheirColonsAndSemicolons) {
  auto p = calendar::read_content_lines(
      "DESCRIPTION;ALTREP=\"cid:part1.0001@example.org\":Call: now: please\r\n"
      "ATTENDEE;CN=\"Doe; Jane: PhD\";PARTSTAT=DECLINED:mailto:jane@example.com\r\n");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].params, (Params{{"ALTREP", "cid:part1.0001@example.org"}}));
  EXPECT_EQ(p[0].value, "Call: now: please");
  EXPECT_EQ(p[1].params, (Params{{"CN", "Doe; Jane: PhD"}, {"PARTSTAT", "DECLINED"}}));
  EXPECT_EQ(p[1].value, "mailto:jane@example.com");
}

// Blanks around parameter names and values are trimmed, but the property's value keeps its own. A
// parameter without "=" is dropped, and a repeated one is kept in order.
TEST(ContentLines, NamesAndKeysAreUpperCasedValuesKeptVerbatim) {
  auto p = calendar::read_content_lines("dtstart;tzid=Europe/Berlin ; value = \"date-time\" ;novalue; x=1;x=2: 20250101T090000 \r\n");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, "DTSTART");
  EXPECT_EQ(p[0].params, (Params{{"TZID", "Europe/Berlin"}, {"VALUE", "date-time"}, {"X", "1"}, {"X", "2"}}));
  EXPECT_EQ(p[0].value, " 20250101T090000 ");
  // param() gives a null pointer when nothing matches, hence the check before reading through it.
  // It finds the first X of two, and "tzid" finds nothing because lookups need the upper-case
  // name.
  ASSERT_NE(p[0].param("X"), nullptr);
  EXPECT_EQ(*p[0].param("X"), "1");
  EXPECT_EQ(p[0].param("tzid"), nullptr);
}

// Under the folding rule, " :empty name" continues the line before it, so it joins ";X=1:value",
// which still has no name. Nothing before "OK" yields a property, and reading goes on after each
// skipped line.
TEST(ContentLines, UnreadableLinesAreSkipped) {
  auto p = calendar::read_content_lines("no colon here\r\n\r\n   \r\n;X=1:value\r\n :empty name\r\nOK:yes\r\n");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, "OK");
  EXPECT_TRUE(calendar::read_content_lines("").empty());
}

// Both \n and \N give a line break. A backslash before any other character shown simply
// disappears, so \q gives "q", while one at the very end has nothing to escape and is kept.
TEST(ContentLines, UnescapeText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(a\nb\Nc)", "a\nb\nc"}, {R"(x\,y\;z)", "x,y;z"}, {R"(back\\slash)", "back\\slash"},
      {R"(end\)", "end\\"},      {R"(\q)", "q"},          {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(calendar::unescape_text(in), out) << in;
}

}  // namespace
}  // namespace orvak::notetaker
