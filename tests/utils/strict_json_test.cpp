/*
 * Checks a JSON parser in two modes: parse, which stops at the first error with a message and byte
 * offset, and salvage, which keeps the members completed before the damage. Parsed nodes are
 * compared through their kinds, number texts and offsets into the source. Salvaged trees are
 * turned back into compact text by text_of, so that a table row can state the expected result as a
 * string. The nesting limit matters to both modes: parse fails on it, while salvage drops the
 * member that is too deep and goes on.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/strict_json.h"

namespace sj = orvak::utils::strict_json;

namespace {

struct SyntaxCase {
  const char* text;
  const char* message;
  // Bytes consumed when parsing stopped, usually counting the offending one: in "1 x" the x has
  // index 2 and the offset is 3. At the end of the input it is the length.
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
  // Keys, key_offsets and items run in parallel, so a repeated key keeps both of its values, here
  // at indexes 0 and 2.
  ASSERT_EQ(root.keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(root.begin, 1u);
  // The end is exclusive, and the text has one space on either side of the object: begin is 1 and
  // end is one less than the size.
  EXPECT_EQ(root.end, text.size() - 1);
  EXPECT_EQ(text.substr(root.key_offsets[2], 3), "\"a\"");
  EXPECT_EQ(root.items[0].kind, sj::Kind::Float);
  // The source spelling is kept: a number converted to double and printed again could lose the
  // final zero.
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
  // The pair d83d de00 joins into U+1F600, four bytes in UTF-8. The é written as an escape and the
  // one written directly give the same two bytes.
  EXPECT_EQ(r->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(StrictJson, NestingLimitCountsContainers) {
  // Depth 2 gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(sj::parse(nested(127)));
  auto deep = sj::parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // The error falls on the 128th opening bracket, before any closing bracket is read.
  EXPECT_EQ(deep.error().offset, 128u);
  // A limit of n admits n - 1 nested containers: with 4, three pass and four fail.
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
  // An offset past the end is held to the end of the text, here column 2.
  EXPECT_EQ(sj::position_suffix("ab", 99), " at line 1 column 2");
}

// A compact text of what a salvaging read kept, to compare against.
std::string text_of(const sj::Node& n) {
  switch (n.kind) {
    case sj::Kind::Null: return "null";
    case sj::Kind::Bool: return n.boolean ? "true" : "false";
    case sj::Kind::Int:
    case sj::Kind::Float: return n.text;
    // Strings are written without escaping, so expected texts compare directly only while the kept
    // strings need none.
    case sj::Kind::String: return "\"" + n.text + "\"";
    case sj::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? "," : "") + text_of(n.items[i]);
      return out + "]";
    }
    case sj::Kind::Object: {
      std::string out = "{";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? ",\"" : "\"") + n.keys[i] + "\":" + text_of(n.items[i]);
      return out + "}";
    }
  }
  return "";
}

// Repeats open, then close: two levels of "[" and "]" give "[[]]". With the object opener used
// below, the innermost object has a key and no value.
std::string deep(int levels, const std::string& open, const std::string& close) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

struct SalvageCase {
  // A std::string, since one row holds a NUL byte that would end a C string.
  std::string text;
  std::string kept;
  std::vector<std::string> dropped;  // paths joined with '.', then ':' and "cut" or "deep"
  std::string damage;                // empty: none
};

TEST(StrictJsonSalvage, KeepsTheCompleteMembersBeforeTheDamage) {
  // 20000 levels lie far beyond the limit, so the rest of the value has to be passed over without
  // being kept as nodes.
  const std::string deep_arrays = deep(20000, "[", "]");
  const std::string deep_objects = deep(20000, "{\"a\":", "}");
  // A cut value is reported by its path, as in "b.d:cut", but a cut key leaves no entry because
  // its name is incomplete. A top-level array that is cut has no member to give up, so the whole
  // result becomes null.
  const SalvageCase cases[] = {
      {R"({"a":1,"b":{"c":"x","d":[1,2]}})", R"({"a":1,"b":{"c":"x","d":[1,2]}})", {}, ""},
      // One missing final byte, a cut inside a string, a NUL, a cut key.
      {R"({"a":1,"b":{"c":"x","d":[1,2]})", R"({"a":1,"b":{"c":"x","d":[1,2]}})", {}, "EOF while parsing an object"},
      {R"({"a":1,"b":{"c":"x","d":"ab)", R"({"a":1,"b":{"c":"x"}})", {"b.d:cut"}, "EOF while parsing a string"},
      {std::string("{\"a\":1,\"b\":\"x\0y\",\"c\":2}", 23), R"({"a":1})", {"b:cut"},
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"({"a":1,"b":{"c":"x","d)", R"({"a":1,"b":{"c":"x"}})", {}, "EOF while parsing a string"},
      // An array open at the damage point costs its member, objects inside it included.
      {R"({"a":1,"l":[{"k":1},{"k":2,"m":)", R"({"a":1})", {"l:cut"}, "EOF while parsing a value"},
      // Trailing text after a whole value keeps the value.
      {R"({"a":1}garbage)", R"({"a":1})", {}, "trailing characters"},
      {R"({"a":1} )", R"({"a":1})", {}, ""},
      // Too deep: the member that holds it goes, reading goes on after it.
      {R"({"a":1,"x":)" + deep_arrays + R"(,"z":2})", R"({"a":1,"z":2})", {"x:deep"}, ""},
      {R"({"a":1,"x":)" + deep_objects + R"(,"z":2})", "", {}, ""},  // checked below
      {R"({"a":1,"x":)" + deep_arrays.substr(0, 20000) + "1", R"({"a":1})", {"x:deep"}, "EOF while parsing a value"},
      {deep_arrays, "null", {}, "recursion limit exceeded"},
      // Nothing readable.
      {"", "null", {}, "EOF while parsing a value"},
      {"[1,2", "null", {}, "EOF while parsing a list"},
      {"{", "{}", {}, "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    auto got = sj::salvage(c.text);
    const std::string shown = c.text.substr(0, 60);
    // An empty kept text marks the row of deep objects, whose long path is checked by size instead
    // of spelled out.
    if (c.kept.empty()) {
      // Objects nested past the limit: the innermost object at the limit drops its member.
      ASSERT_EQ(got.value.kind, sj::Kind::Object) << shown;
      ASSERT_EQ(got.value.keys, (std::vector<std::string>{"a", "x", "z"})) << shown;
      ASSERT_EQ(got.dropped.size(), 1u) << shown;
      EXPECT_EQ(got.dropped[0].reason, sj::DropReason::too_deep);
      // The root is the first container and each key leads one deeper. With a limit of 4, the path
      // x, a, a would have three keys, because its value would be the fourth container.
      EXPECT_EQ(got.dropped[0].path.size(), static_cast<size_t>(sj::kDefaultNestingLimit - 1));
      EXPECT_FALSE(got.damage);
      continue;
    }
    EXPECT_EQ(text_of(got.value), c.kept) << shown;
    std::vector<std::string> dropped;
    for (const auto& d : got.dropped) {
      std::string path;
      for (const auto& k : d.path) path += (path.empty() ? "" : ".") + k;
      dropped.push_back(path + (d.reason == sj::DropReason::cut_short ? ":cut" : ":deep"));
    }
    EXPECT_EQ(dropped, c.dropped) << shown;
    // Damage and drops are separate: a member that is too deep is dropped without damage, and a
    // missing final brace is damage without a drop.
    EXPECT_EQ(got.damage ? got.damage->message : "", c.damage) << shown;
  }
}

}  // namespace
