// The command-argument reader: every rejection has the dispatcher's one form, naming the key
// and the command, with the reader's description of what was wrong.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "commands/args.h"

namespace {

using orvak::Result;
using orvak::commands::Args;

// One row of the rejection table: the JSON is parsed as the arguments of "cmd", `read` makes one
// typed read, and its text must equal `error` in full, so a change of a single character in a
// message fails the row.
struct Case {
  const char* args;
  std::function<std::string(const Args&)> read;  // "" when the read succeeds
  const char* error;
};

// Reduces a result of any type to its error text, which lets readers with different value types
// share one table column. The value itself is dropped; ValuesReadBack checks values.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error();
}

// A row passes through Args::parse, one reader and error_of. An integer outside the type's range
// is an "invalid value", while the wrong kind of JSON is an "invalid type". 1e3 is the wrong kind
// although it is a whole number, because the exponent makes it floating point, shown as `1000.0`.
// Null is refused by u64 but accepted by the optional readers, and a top-level array reports a
// missing key just as an empty object does.
TEST(Args, RejectionsNameTheKeyTheCommandAndTheFault) {
  // Three names give the wording "expected one of" with commas; the pair below gives "expected `a`
  // or `b`". Both arrays are captured by reference, so they must outlive the cases.
  constexpr std::array<std::string_view, 3> modes{"toggle", "push_to_talk", "hold_or_toggle"};
  constexpr std::array<std::string_view, 2> two{"silero", "earshot"};
  const Case cases[] = {
      {R"({})", [](const Args& a) { return error_of(a.string("level")); },
       "invalid args `level` for command `cmd`: command cmd missing required key level"},
      {R"([1])", [](const Args& a) { return error_of(a.string("level")); },
       "invalid args `level` for command `cmd`: command cmd missing required key level"},
      {R"({"enabled":"yes"})", [](const Args& a) { return error_of(a.boolean("enabled")); },
       "invalid args `enabled` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {R"({"ms":-5})", [](const Args& a) { return error_of(a.u64("ms")); },
       "invalid args `ms` for command `cmd`: invalid value: integer `-5`, expected u64"},
      {R"({"ms":1e3})", [](const Args& a) { return error_of(a.u64("ms")); },
       "invalid args `ms` for command `cmd`: invalid type: floating point `1000.0`, expected u64"},
      {R"({"ms":null})", [](const Args& a) { return error_of(a.u64("ms")); },
       "invalid args `ms` for command `cmd`: invalid type: null, expected u64"},
      {R"({"id":"x"})", [](const Args& a) { return error_of(a.i64("id")); },
       "invalid args `id` for command `cmd`: invalid type: string \"x\", expected i64"},
      {R"({"id":9223372036854775808})", [](const Args& a) { return error_of(a.i64("id")); },
       "invalid args `id` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":null})", [](const Args& a) { return error_of(a.optional_i64("id")); }, ""},
      {R"({"limit":-1})", [](const Args& a) { return error_of(a.optional_u64("limit")); },
       "invalid args `limit` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {R"({"v":"1"})", [](const Args& a) { return error_of(a.number("v")); },
       "invalid args `v` for command `cmd`: invalid type: string \"1\", expected f64"},
      {R"({"code":3000000000})", [](const Args& a) { return error_of(a.optional_i32("code")); },
       "invalid args `code` for command `cmd`: invalid value: integer `3000000000`, expected i32"},
      {R"({"code":null})", [](const Args& a) { return error_of(a.optional_i32("code")); }, ""},
      {R"({"p":5})", [](const Args& a) { return error_of(a.optional_string("p")); },
       "invalid args `p` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"p":null})", [](const Args& a) { return error_of(a.optional_string("p")); }, ""},
      {R"({"w":{}})", [](const Args& a) { return error_of(a.string_list("w")); },
       "invalid args `w` for command `cmd`: invalid type: map, expected a sequence"},
      {R"({"w":["a",true]})", [](const Args& a) { return error_of(a.string_list("w")); },
       "invalid args `w` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {R"({"r":[{"from":"a"}]})", [](const Args& a) { return error_of(a.records("r", {"from", "to"})); },
       "invalid args `r` for command `cmd`: missing field `to`"},
      {R"({"r":[5]})", [](const Args& a) { return error_of(a.records("r", {"from", "to"})); },
       "invalid args `r` for command `cmd`: invalid type: integer `5`, expected a map"},
      {R"({"m":"hold"})", [&](const Args& a) { return error_of(a.one_of("m", modes)); },
       "invalid args `m` for command `cmd`: unknown variant `hold`, expected one of `toggle`, `push_to_talk`, "
       "`hold_or_toggle`"},
      {R"({"m":"x"})", [&](const Args& a) { return error_of(a.one_of("m", two)); },
       "invalid args `m` for command `cmd`: unknown variant `x`, expected `silero` or `earshot`"},
      {R"({"f":[{"name":"a"}]})",
       [](const Args& a) {
         // The outer list is read first and its error returned as it is, because indexing a failed
         // result would be invalid. The element's own error still names the outer key `f`, and
         // only the detail mentions `extensions`.
         auto items = a.optional_objects("f");
         if (!items) return items.error();
         return error_of((*items)[0].string_list("extensions"));
       },
       "invalid args `f` for command `cmd`: missing field `extensions`"},
      {R"({"f":[{"extensions":[1]}]})",
       [](const Args& a) {
         // Here the inner key exists and is a list, so the refusal comes from its element, the
         // integer 1, and is again reported under `f`.
         auto items = a.optional_objects("f");
         if (!items) return items.error();
         return error_of((*items)[0].string_list("extensions"));
       },
       "invalid args `f` for command `cmd`: invalid type: integer `1`, expected a string"},
  };
  // Parsing has to succeed in each row, even for the array `[1]`: the refusal under test belongs
  // to the read, not to the parse.
  for (const auto& c : cases) {
    auto args = Args::parse("cmd", c.args);
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(c.read(*args), c.error) << c.args;
  }
}

TEST(Args, NullAndEmptyArgumentsCarryNoKeysAndOnlyNonJsonFails) {
  // No text, blank text and JSON null are each treated as arguments without keys, so a command
  // that needs none can be called with any of them.
  for (const char* text : {"", " \n", "null"}) {
    auto args = Args::parse("cmd", text);
    ASSERT_TRUE(args) << text;
    EXPECT_FALSE(*args->optional_boolean("x"));
    // An absent list reads as an empty one, so a caller can loop over it without a separate check
    // for absence.
    EXPECT_TRUE(args->optional_objects("x")->empty());
  }
  // Broken JSON fails before a key is asked for, so this message names the command but no key.
  auto bad = Args::parse("cmd", "{oops");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args for command `cmd`: the arguments are not JSON");
}

TEST(Args, ValuesReadBack) {
  // `n` is read back twice, as u64 and as a floating-point number, to show that an integer is
  // acceptable where any number is.
  auto args = Args::parse("cmd", R"({"b":true,"n":7,"f":0.5,"s":"x","l":["a","b"],"code":-3,
                                     "r":[{"from":"a","to":"b","extra":1}]})");
  ASSERT_TRUE(args);
  EXPECT_TRUE(*args->boolean("b"));
  EXPECT_EQ(*args->u64("n"), 7u);
  EXPECT_EQ(*args->number("f"), 0.5);
  EXPECT_EQ(*args->number("n"), 7.0);
  EXPECT_EQ(*args->strings({"s"}), std::vector<std::string>{"x"});
  EXPECT_EQ(*args->string_list("l"), (std::vector<std::string>{"a", "b"}));
  // The first dereference opens the result, the second the optional inside it.
  EXPECT_EQ(**args->optional_i32("code"), -3);
  // The columns follow the order of the requested names, not that of the JSON: asking for "to"
  // before "from" gives {"b", "a"}. The unrequested key `extra` is ignored.
  EXPECT_EQ(*args->records("r", {"to", "from"}), (std::vector<std::vector<std::string>>{{"b", "a"}}));
  // Wraps a caller's own detail in the same form as the built-in rejections; the key need not be
  // among the arguments, as `k` is not.
  EXPECT_EQ(args->invalid("k", "detail"), "invalid args `k` for command `cmd`: detail");
}

}  // namespace
