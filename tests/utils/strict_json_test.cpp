#include <gtest/gtest.h>

#include <string>

#include "utils/strict_json.h"

namespace sj = orvak::utils::strict_json;

namespace {

struct SyntaxCase {
  const char* text;
  const char* message;
  size_t offset;
};

class StrictJsonSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(StrictJsonSyntax, StopsWithTheRuleAtTheOffendingByte) {
  auto r = sj::parse(GetParam().text);
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_EQ(r.error().message, GetParam().message) << GetParam().text;
  EXPECT_EQ(r.error().offset, GetParam().offset) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonSyntax,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value", 0}, SyntaxCase{"  \n ", "EOF while parsing a value", 4},
                      SyntaxCase{"1 x", "trailing characters", 3}, SyntaxCase{"[1,]", "trailing comma", 4},
                      SyntaxCase{R"({"a":1,})", "trailing comma", 8}, SyntaxCase{"[1 2]", "expected `,` or `]`", 4},
                      SyntaxCase{R"({"a" 1})", "expected `:`", 6}, SyntaxCase{"{1:2}", "key must be a string", 2},
                      SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}`", 8},
                      SyntaxCase{"[1", "EOF while parsing a list", 2}, SyntaxCase{R"({"a":1)", "EOF while parsing an object", 6},
                      SyntaxCase{"nul", "EOF while parsing a value", 3}, SyntaxCase{"nulx", "expected ident", 4},
                      SyntaxCase{"x", "expected value", 1}, SyntaxCase{"01", "invalid number", 2},
                      SyntaxCase{"-x", "invalid number", 2}, SyntaxCase{"1.", "invalid number", 2},
                      SyntaxCase{"1e+", "invalid number", 3}, SyntaxCase{"\"a", "EOF while parsing a string", 2},
                      SyntaxCase{"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 2},
                      SyntaxCase{R"("\q")", "invalid escape", 3}, SyntaxCase{R"("\u12x4")", "invalid escape", 6},
                      SyntaxCase{R"("\udc00")", "lone leading surrogate in hex escape", 7},
                      SyntaxCase{R"("\ud800x")", "unexpected end of hex escape", 7},
                      SyntaxCase{R"("\ud800\u0041")", "lone leading surrogate in hex escape", 13},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point", 2}));

TEST(StrictJson, KeepsRepeatedKeysNumberTextsAndOffsets) {
  const std::string text = R"( {"a": 1.50, "b": [true, null], "a": -0e3} )";
  auto r = sj::parse(text);
  ASSERT_TRUE(r) << r.error().message;
  const sj::Node& root = *r;
  ASSERT_EQ(root.kind, sj::Kind::Object);
  ASSERT_EQ(root.keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(root.begin, 1u);
  EXPECT_EQ(root.end, text.size() - 1);
  EXPECT_EQ(text.substr(root.key_offsets[2], 3), "\"a\"");
  EXPECT_EQ(root.items[0].kind, sj::Kind::Float);
  EXPECT_EQ(root.items[0].text, "1.50");
  EXPECT_EQ(root.items[2].text, "-0e3");
  const sj::Node& list = root.items[1];
  EXPECT_EQ(text.substr(list.begin, list.end - list.begin), "[true, null]");
  EXPECT_EQ(sj::describe(list.items[0]), "boolean `true`");
  EXPECT_EQ(sj::describe(list.items[1]), "null");
  EXPECT_EQ(sj::describe(root.items[0]), "floating point `1.50`");
}

TEST(StrictJson, DecodesEscapesAndSurrogatePairs) {
  auto r = sj::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é")");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(StrictJson, NestingLimitCountsContainers) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(sj::parse(nested(127)));
  auto deep = sj::parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().offset, 128u);
  EXPECT_TRUE(sj::parse(nested(3), 4));
  EXPECT_FALSE(sj::parse(nested(4), 4));
}

TEST(StrictJson, PositionsCountBytesOrCharacters) {
  const std::string text = "{\n\"\xC3\xA9\xC3\xA9\": x";
  auto r = sj::parse(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(sj::position_suffix(text, r.error().offset), " at line 2 column 9");
  EXPECT_EQ(sj::position_suffix(text, r.error().offset, sj::Columns::Characters), " at line 2 column 7");
  EXPECT_EQ(sj::position_suffix("", 0), " at line 1 column 0");
  EXPECT_EQ(sj::position_suffix("ab", 99), " at line 1 column 2");
}

}  // namespace
