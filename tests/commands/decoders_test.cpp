// The typed readers behind every declared argument type: for each type the values it takes
// and the rejections of the ones it refuses, with their texts.
#include <gtest/gtest.h>

#include <functional>

#include "commands/args.h"
#include "commands/binding_types.h"
#include "settings/settings.h"

namespace orvak::commands {
namespace {

// One row of the decoder table. Values and rejections are both turned into text, so types as
// different as bool, lists and records can be compared in one loop.
struct Case {
  const char* args;                                  // the arguments object, read under "v"
  std::function<std::string(const Args&)> read;      // the value as text, or "error: ..."
  // For a refused value this is the complete text, including the "error: " prefix that as() puts
  // before the message.
  std::string expected;
};

// Builds a row's reader for type T from a function that shows a T as text. The result reads "v"
// through Args::get<T>, the same entry point for each type in the table. T has to be written out
// at each use, because it cannot be deduced from a lambda passed as a std::function.
template <class T>
std::function<std::string(const Args&)> as(std::function<std::string(const T&)> show) {
  // `show` is captured by copy, since the returned reader is called long after this function has
  // ended.
  return [show](const Args& a) {
    auto v = a.get<T>("v");
    // The prefix keeps a rejection apart from a decoded string that happens to have the same
    // words.
    return v ? show(*v) : "error: " + v.error();
  };
}
// For the integer types. A 16-bit value is promoted to int by std::to_string, which prints the
// same digits, so 65535 stays "65535".
template <class T>
std::function<std::string(const Args&)> number() {
  return as<T>([](const T& v) { return std::to_string(v); });
}
// Shows an absent value as "none", which no number can produce. A value that is present but out of
// range is still an error and does not turn into "none".
template <class T>
std::function<std::string(const Args&)> optional_number() {
  return as<std::optional<T>>([](const std::optional<T>& v) { return v ? std::to_string(*v) : std::string("none"); });
}
// Shows the decoded enumerator by its written name, whatever form the input had: the log level 5
// comes out as "error", "DEBUG" as "debug" and {"cuda":null} as "cuda". This proves which
// enumerator was chosen, not merely that the input was accepted.
template <class E>
std::function<std::string(const Args&)> enumeration() {
  return as<E>([](const E& v) { return std::string(settings::written_name(v)); });
}

// Adds the part common to the rejections in the table, so a row states only its detail: "missing
// field `to`" becomes "error: invalid args `v` for command `cmd`: missing field `to`". Key and
// command are fixed because the loop below parses for "cmd" and the readers ask for "v".
std::string refused(const std::string& detail) { return "error: invalid args `v` for command `cmd`: " + detail; }

// The integer rows sit at the limits of their types. 4294967295 is the largest u32 and one more is
// refused; 18446744073709551615 must survive as u64, which a detour through a signed or
// floating-point number would spoil; 9223372036854775808 is one above the largest i64. A number
// out of range is an "invalid value", and a fraction or another kind of JSON an "invalid type".
// The floating-point types also take whole numbers, so 3 is shown as "3.000000".
TEST(Decoders, EveryDeclaredTypeTakesItsValuesAndRefusesTheRest) {
  // Where an enumeration may be an object, the checks run in a visible order: first that there is
  // exactly one key, then that the key is a known name, then that its value is null. That is why
  // {"Cpu":5} reports the unknown name and not the 5, and why {} and an object with two valid
  // names get the same text. An empty object does not count as null. Texts such as "" and "1" are
  // taken as names and refused as unknown, never as numbers.
  const Case cases[] = {
      // bool
      {R"({"v":true})", as<bool>([](bool v) { return v ? "true" : "false"; }), "true"},
      {R"({"v":1})", as<bool>([](bool v) { return v ? "true" : "false"; }), refused("invalid type: integer `1`, expected a boolean")},
      // u16
      {R"({"v":65535})", number<std::uint16_t>(), "65535"},
      {R"({"v":-1})", number<std::uint16_t>(), refused("invalid value: integer `-1`, expected u16")},
      {R"({"v":70000})", number<std::uint16_t>(), refused("invalid value: integer `70000`, expected u16")},
      {R"({"v":1.5})", number<std::uint16_t>(), refused("invalid type: floating point `1.5`, expected u16")},
      {R"({"v":"2"})", number<std::uint16_t>(), refused("invalid type: string \"2\", expected u16")},
      // u32
      {R"({"v":4294967295})", number<std::uint32_t>(), "4294967295"},
      {R"({"v":4294967296})", number<std::uint32_t>(), refused("invalid value: integer `4294967296`, expected u32")},
      // u64 and usize
      {R"({"v":18446744073709551615})", number<std::uint64_t>(), "18446744073709551615"},
      {R"({"v":-3})", number<std::uint64_t>(), refused("invalid value: integer `-3`, expected u64")},
      {R"({"v":7})", as<USize>([](const USize& v) { return std::to_string(v.value); }), "7"},
      {R"({"v":1.5})", as<USize>([](const USize& v) { return std::to_string(v.value); }),
       refused("invalid type: floating point `1.5`, expected usize")},
      // i64
      {R"({"v":-9223372036854775808})", number<std::int64_t>(), "-9223372036854775808"},
      {R"({"v":1.5})", number<std::int64_t>(), refused("invalid type: floating point `1.5`, expected i64")},
      {R"({"v":9223372036854775808})", number<std::int64_t>(), refused("invalid value: integer `9223372036854775808`, expected i64")},
      // f32, f64: any number
      {R"({"v":3})", as<float>([](float v) { return std::to_string(v); }), "3.000000"},
      {R"({"v":"3"})", as<float>([](float v) { return std::to_string(v); }), refused("invalid type: string \"3\", expected f32")},
      {R"({"v":0.25})", as<double>([](double v) { return std::to_string(v); }), "0.250000"},
      {R"({"v":null})", as<double>([](double v) { return std::to_string(v); }), refused("invalid type: null, expected f64")},
      // string
      {R"({"v":"x"})", as<std::string>([](const std::string& v) { return v; }), "x"},
      {R"({"v":["x"]})", as<std::string>([](const std::string& v) { return v; }), refused("invalid type: sequence, expected a string")},
      // optionals: null and a missing key are both absent; anything else reads as the inner type
      {R"({"v":null})", optional_number<std::uint16_t>(), "none"},
      {R"({})", optional_number<std::uint16_t>(), "none"},
      {R"({"v":70000})", optional_number<std::uint16_t>(), refused("invalid value: integer `70000`, expected u16")},
      {R"({"v":null})", optional_number<std::uint32_t>(), "none"},
      {R"({"v":5})", optional_number<std::int64_t>(), "5"},
      {R"({"v":null})", as<std::optional<USize>>([](const std::optional<USize>& v) { return v ? std::to_string(v->value) : "none"; }),
       "none"},
      {R"({"v":null})", as<std::optional<std::string>>([](const std::optional<std::string>& v) { return v.value_or("none"); }),
       "none"},
      {R"({"v":false})", as<std::optional<std::string>>([](const std::optional<std::string>& v) { return v.value_or("none"); }),
       refused("invalid type: boolean `false`, expected a string")},
      // lists and records
      {R"({"v":["a","b"]})", as<std::vector<std::string>>([](const std::vector<std::string>& v) { return v.at(0) + v.at(1); }), "ab"},
      {R"({"v":[{"from":"a","to":"b","extra":1}]})",
       as<std::vector<settings::WordReplacement>>([](const auto& v) { return v.at(0).from + ">" + v.at(0).to; }), "a>b"},
      {R"({"v":[{"from":"a"}]})", as<std::vector<settings::WordReplacement>>([](const auto& v) { return v.at(0).from; }),
       refused("missing field `to`")},
      {R"({"v":[{"trigger":"t","expansion":5}]})", as<std::vector<settings::Snippet>>([](const auto& v) { return v.at(0).trigger; }),
       refused("invalid type: integer `5`, expected a string")},
      {R"({"v":{"sort":"newest"}})", as<RecordArg<types::NoteQuery>>([](const auto& v) { return v.json; }), R"({"sort":"newest"})"},
      {R"({"v":"newest"})", as<RecordArg<types::NoteQuery>>([](const auto& v) { return v.json; }),
       refused("invalid type: string \"newest\", expected a map")},
      {R"({"v":[]})", as<RecordArg<types::NotetakerSettings>>([](const auto& v) { return v.json; }),
       refused("invalid type: sequence, expected a map")},
      // enumerations by their written names, exactly
      {R"({"v":"hold_or_toggle"})", enumeration<settings::ShortcutActivation>(), "hold_or_toggle"},
      {R"({"v":"Toggle"})", enumeration<settings::ShortcutActivation>(),
       refused("unknown variant `Toggle`, expected one of `toggle`, `push_to_talk`, `hold_or_toggle`")},
      {R"({"v":"earshot"})", enumeration<settings::VadBackend>(), "earshot"},
      {R"({"v":"traditional"})", enumeration<settings::ChineseScript>(), "traditional"},
      {R"({"v":"gpu"})", enumeration<settings::TranscribeAcceleratorSetting>(), "gpu"},
      {R"({"v":"rocm"})", enumeration<settings::OrtAcceleratorSetting>(), "rocm"},
      {R"({"v":"min2"})", enumeration<settings::ModelUnloadTimeout>(), "min2"},
      {R"({"v":"min_2"})", enumeration<settings::ModelUnloadTimeout>(),
       refused("unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`")},
      {R"({"v":3})", enumeration<settings::VadBackend>(), refused("invalid type: integer `3`, expected a string")},
      // the Chinese script, the unload timeout and the ONNX accelerator read as the stored record
      // reads them: a name, or an object whose one key is a name and whose value is null
      {R"({"v":{"simplified":null}})", enumeration<settings::ChineseScript>(), "simplified"},
      {R"({"v":{"hour1":null}})", enumeration<settings::ModelUnloadTimeout>(), "hour1"},
      {R"({"v":{"cuda":null}})", enumeration<settings::OrtAcceleratorSetting>(), "cuda"},
      {R"({"v":""})", enumeration<settings::ChineseScript>(),
       refused("unknown variant ``, expected one of `as_transcribed`, `simplified`, `traditional`")},
      {R"({"v":0})", enumeration<settings::ChineseScript>(), refused("invalid type: integer `0`, expected string or map")},
      {R"({"v":null})", enumeration<settings::ModelUnloadTimeout>(), refused("invalid type: null, expected string or map")},
      {R"({"v":true})", enumeration<settings::OrtAcceleratorSetting>(),
       refused("invalid type: boolean `true`, expected string or map")},
      {R"({"v":["cpu"]})", enumeration<settings::OrtAcceleratorSetting>(),
       refused("invalid type: sequence, expected string or map")},
      {R"({"v":{}})", enumeration<settings::ChineseScript>(), refused("invalid value: map, expected map with a single key")},
      {R"({"v":{"never":null,"min2":null}})", enumeration<settings::ModelUnloadTimeout>(),
       refused("invalid value: map, expected map with a single key")},
      {R"({"v":{"cpu":{}}})", enumeration<settings::OrtAcceleratorSetting>(), refused("invalid type: map, expected unit")},
      {R"({"v":{"cpu":true}})", enumeration<settings::OrtAcceleratorSetting>(),
       refused("invalid type: boolean `true`, expected unit")},
      {R"({"v":{"traditional":[]}})", enumeration<settings::ChineseScript>(), refused("invalid type: sequence, expected unit")},
      {R"({"v":{"Cpu":5}})", enumeration<settings::OrtAcceleratorSetting>(),
       refused("unknown variant `Cpu`, expected one of `auto`, `cpu`, `cuda`, `directml`, `rocm`")},
      {R"({"v":"1"})", enumeration<settings::ModelUnloadTimeout>(),
       refused("unknown variant `1`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`")},
      // the other enumerations take their names as strings only
      {R"({"v":{"earshot":null}})", enumeration<settings::VadBackend>(), refused("invalid type: map, expected a string")},
      // the log level: a text in any case, or 1 (trace) to 5 (error)
      {R"({"v":"DEBUG"})", enumeration<settings::LogLevel>(), "debug"},
      {R"({"v":5})", enumeration<settings::LogLevel>(), "error"},
      {R"({"v":1})", enumeration<settings::LogLevel>(), "trace"},
      {R"({"v":0})", enumeration<settings::LogLevel>(), refused("invalid value: integer `0`, expected 1-5")},
      {R"({"v":6})", enumeration<settings::LogLevel>(), refused("invalid value: integer `6`, expected 1-5")},
      {R"({"v":"loud"})", enumeration<settings::LogLevel>(),
       refused("unknown variant `loud`, expected one of `trace`, `debug`, `info`, `warn`, `error`")},
      {R"({"v":2.5})", enumeration<settings::LogLevel>(),
       refused("invalid type: floating point `2.5`, expected a string or integer representing log level")},
      {R"({"v":true})", enumeration<settings::LogLevel>(),
       refused("invalid type: boolean `true`, expected a string or integer representing log level")},
  };
  // Rows are independent, and a failed comparison does not stop the loop, so one run lists each
  // wrong row with its JSON. A row that cannot be parsed does end the test, as there would be
  // nothing to read from.
  for (const auto& c : cases) {
    auto args = Args::parse("cmd", c.args);
    ASSERT_TRUE(args) << c.args;
    EXPECT_EQ(c.read(*args), c.expected) << c.args;
  }
}

// The command's name appears twice in the message and comes from the first argument of parse, so a
// different command is used here than in the table. Two unrelated types are read to show that a
// missing key gives the same text whatever type was asked for. Optional types differ: the table
// above reads {} as "none".
TEST(Decoders, AMissingRequiredKeyNamesTheCommandAndTheKey) {
  auto args = Args::parse("set_log_level", "{}");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->get<settings::LogLevel>("level").error(),
            "invalid args `level` for command `set_log_level`: command set_log_level missing required key level");
  EXPECT_EQ(args->get<std::uint16_t>("channel").error(),
            "invalid args `channel` for command `set_log_level`: command set_log_level missing required key channel");
}

// Checks the type names that the binding registry and the catalogue use. The rejections speak of
// the same `u16` and `usize`, so a renamed type has to change in both places.
TEST(Decoders, DeclaredTypesAreWrittenAsTheRegistryWritesThem) {
  EXPECT_EQ(declared_type<std::uint16_t>(), "u16");
  // USize is a type of its own because std::size_t is the same type as std::uint64_t on 64-bit
  // Linux, and the two could not be given different names.
  EXPECT_EQ(declared_type<USize>(), "usize");
  // Wrappers are written around the name of the inner type, here u16 inside nullable; the list
  // below does the same with a record's name.
  EXPECT_EQ(declared_type<std::optional<std::uint16_t>>(), "nullable<u16>");
  EXPECT_EQ(declared_type<std::vector<settings::Snippet>>(), "list<Snippet>");
  EXPECT_EQ(declared_type<settings::VadBackend>(), "VadBackend");
  // The RecordArg wrapper leaves no trace in the declared type: the front end sees the record's
  // name, although the decoder hands the command the JSON text of the object.
  EXPECT_EQ(declared_type<RecordArg<types::NoteQuery>>(), "NoteQuery");
}

}  // namespace
}  // namespace orvak::commands
