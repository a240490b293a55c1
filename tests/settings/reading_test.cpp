/*
 * Pins what settings_from_json_value accepts and the exact text it gives when it refuses. Reading
 * stops at the first fault; missing members of the top record take reading defaults, and unknown
 * ones are passed over. The error table feeds in one input per case, and the later tests look at
 * the values that come out and at the array form, where position takes the place of the name. The
 * readers for single values are checked last for the same rules.
 */
#include <gtest/gtest.h>

#include "settings/settings_json.h"

namespace orvak::settings {
namespace {

using nlohmann::json;

// One stored object (or array) and the error text it must give; "" means it reads.
struct ErrorCase {
  // JSON text, parsed before reading, so a case can hold valid JSON of the wrong shape but no
  // syntax error, which would throw in json::parse.
  const char* input;
  const char* error;
};

// The cases cover nested records too, which may be arrays in field order. For a word replacement
// ["a"] is too short and ["a", "b", "c"] too long, each with its own text. A provider may stop
// after three of its six fields, since the last three have defaults.
class RecordReading : public testing::TestWithParam<ErrorCase> {};

TEST_P(RecordReading, GivesTheExactError) {
  // nlohmann::json sorts object keys, so members are read alphabetically and not as written. That
  // decides which fault is reported: {"theme": 7, "audio_feedback": 1} complains about
  // audio_feedback. Within a nested record a wrong type also comes before a missing field, as in
  // {"to": 1}, which reports the integer and not the absent from.
  auto result = settings_from_json_value(json::parse(GetParam().input));
  // error() is asked for on a failed result alone; an unexpected success is shown as (read), which
  // matches no expected text.
  if (std::string(GetParam().error).empty())
    EXPECT_TRUE(result) << result.error();
  else
    EXPECT_EQ(result.ok() ? "(read)" : result.error(), GetParam().error);
}

// Wrong kind and wrong range are told apart: 300.0 for a u64 is an invalid type, while 65536 for a
// u16, whose top is 65535, is an invalid value. 18446744073709551616 is 2^64, one past the largest
// u64, so the parser holds it as a double and the error says floating point. An enumeration is a
// string or an object with one key and a null value; the key is checked first, so {"dim": 5} names
// dim and not 5. A log level may also be 1 to 5, with 0 and 6 out of range and -1 a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReading,
    testing::Values(
        // plain values
        ErrorCase{R"({"audio_feedback": null})", "invalid type: null, expected a boolean"},
        ErrorCase{R"({"selected_microphone": 3})", "invalid type: integer `3`, expected a string"},
        ErrorCase{R"({"selected_microphone": null, "selected_model": ""})", ""},
        ErrorCase{R"({"hold_threshold_ms": 300.0})", "invalid type: floating point `300.0`, expected u64"},
        ErrorCase{R"({"paste_delay_ms": -5})", "invalid value: integer `-5`, expected u64"},
        ErrorCase{R"({"paste_delay_ms": "5"})", "invalid type: string \"5\", expected u64"},
        ErrorCase{R"({"selected_channel": 65535})", ""},
        ErrorCase{R"({"selected_channel": 65536})", "invalid value: integer `65536`, expected u16"},
        ErrorCase{R"({"settings_schema_version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{R"({"history_limit": 18446744073709551616})",
                  "invalid type: floating point `1.8446744073709552e19`, expected usize"},
        ErrorCase{R"({"history_limit": "many"})", "invalid type: string \"many\", expected usize"},
        ErrorCase{R"({"selected_model": [1]})", "invalid type: sequence, expected a string"},
        ErrorCase{R"({"selected_model": {}})", "invalid type: map, expected a string"},
        ErrorCase{R"({"selected_model": "a\"b\\c\n\u0001"})", ""},
        ErrorCase{R"({"audio_feedback_volume": "x\ny"})", "invalid type: string \"x\\ny\", expected f32"},
        ErrorCase{R"({"overlay_offset": true})", "invalid type: boolean `true`, expected f64"},
        ErrorCase{R"({"theme": 7, "audio_feedback": 1})", "invalid type: integer `1`, expected a boolean"},
        ErrorCase{R"({"Theme": 7, "push_to_talk": true})", ""},
        // enumerations
        ErrorCase{R"({"overlay_position": "Bottom"})",
                  "unknown variant `Bottom`, expected one of `top`, `bottom`, `none`, `left`, `right`"},
        ErrorCase{R"({"overlay_position": " bottom"})",
                  "unknown variant ` bottom`, expected one of `top`, `bottom`, `none`, `left`, `right`"},
        ErrorCase{R"({"model_unload_timeout": "min_2"})",
                  "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
                  "`hour1`, `sec15`"},
        ErrorCase{R"({"recording_retention_period": "days_3"})",
                  "unknown variant `days_3`, expected one of `never`, `preserve_limit`, `days3`, `weeks2`, `months3`"},
        ErrorCase{R"({"keyboard_implementation": "tilvo-keys"})",
                  "unknown variant `tilvo-keys`, expected `global_shortcut` or `tilvo_keys`"},
        ErrorCase{R"({"vad_backend": ""})", "unknown variant ``, expected `silero` or `earshot`"},
        ErrorCase{R"({"theme": 0})", "invalid type: integer `0`, expected string or map"},
        ErrorCase{R"({"theme": null})", "invalid type: null, expected string or map"},
        ErrorCase{R"({"theme": true})", "invalid type: boolean `true`, expected string or map"},
        ErrorCase{R"({"theme": ["dark"]})", "invalid type: sequence, expected string or map"},
        ErrorCase{R"({"theme": {}})", "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"theme": {"dark": null, "light": null}})", "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"theme": {"dark": {}}})", "invalid type: map, expected unit"},
        ErrorCase{R"({"theme": {"dark": true}})", "invalid type: boolean `true`, expected unit"},
        ErrorCase{R"({"theme": {"dark": []}})", "invalid type: sequence, expected unit"},
        ErrorCase{R"({"theme": {"dim": 5}})", "unknown variant `dim`, expected one of `system`, `light`, `dark`"},
        ErrorCase{R"({"theme": {"dark": null}, "paste_method": "none", "overlay_style": "none"})", ""},
        ErrorCase{R"({"chinese_script": "Simplified"})",
                  "unknown variant `Simplified`, expected one of `as_transcribed`, `simplified`, `traditional`"},
        // log level
        ErrorCase{R"({"log_level": "Verbose"})",
                  "unknown variant `Verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
        ErrorCase{R"({"log_level": " info"})",
                  "unknown variant ` info`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
        ErrorCase{R"({"log_level": 0})", "invalid value: integer `0`, expected 1-5"},
        ErrorCase{R"({"log_level": 6})", "invalid value: integer `6`, expected 1-5"},
        ErrorCase{R"({"log_level": -1})",
                  "invalid type: integer `-1`, expected a string or integer representing log level"},
        ErrorCase{R"({"log_level": 2.0})",
                  "invalid type: floating point `2.0`, expected a string or integer representing log level"},
        ErrorCase{R"({"log_level": null})", "invalid type: null, expected a string or integer representing log level"},
        ErrorCase{R"({"log_level": []})",
                  "invalid type: sequence, expected a string or integer representing log level"},
        // GPU device
        ErrorCase{R"({"transcribe_gpu_device": true})", "transcribe GPU device must be a string, integer, or null"},
        ErrorCase{R"({"transcribe_gpu_device": {}})", "transcribe GPU device must be a string, integer, or null"},
        ErrorCase{R"({"transcribe_gpu_device": -1.5})", ""},
        // nested records and containers
        ErrorCase{R"({"word_replacements": [["a"]]})",
                  "invalid length 1, expected struct WordReplacement with 2 elements"},
        ErrorCase{R"({"word_replacements": [["a", "b", "c"]]})", "invalid length 3, expected fewer elements in array"},
        ErrorCase{R"({"word_replacements": [{"from": "a"}]})", "missing field `to`"},
        ErrorCase{R"({"word_replacements": [{"From": "a", "to": "b"}]})", "missing field `from`"},
        ErrorCase{R"({"word_replacements": [{"from": 2, "to": 1}]})", "invalid type: integer `2`, expected a string"},
        ErrorCase{R"({"word_replacements": [{"to": 1}]})", "invalid type: integer `1`, expected a string"},
        ErrorCase{R"({"word_replacements": [{"from": "a", "to": "b", "x": 1}]})", ""},
        ErrorCase{R"({"snippets": ["sig"]})", "invalid type: string \"sig\", expected struct Snippet"},
        ErrorCase{R"({"snippets": [null]})", "invalid type: null, expected struct Snippet"},
        ErrorCase{R"({"custom_words": null})", "invalid type: null, expected a sequence"},
        ErrorCase{R"({"custom_words": [5]})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"custom_filler_words": [5]})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"bindings": []})", "invalid type: sequence, expected a map"},
        ErrorCase{R"({"bindings": {"x": {"id": "x", "name": "n", "default_binding": "d"}}})",
                  "missing field `description`"},
        ErrorCase{R"({"post_process_providers": [{"id": "a", "label": "b", "base_url": "c",
                     "allow_base_url_edit": null}]})",
                  "invalid type: null, expected a boolean"},
        ErrorCase{R"({"post_process_providers": [["a", "b"]]})",
                  "invalid length 2, expected struct PostProcessProvider with 6 elements"},
        ErrorCase{R"({"post_process_providers": [["a", "b", "c"], ["a", "b", "c", true, null, true]]})", ""},
        ErrorCase{R"({"post_process_api_keys": {"openai": 5}})", "invalid type: integer `5`, expected a string"},
        ErrorCase{R"({"post_process_models": null})", "invalid type: null, expected a map"},
        ErrorCase{R"({"post_process_prompts": [{"id": "a", "name": "b"}]})", "missing field `prompt`"},
        // whole record
        ErrorCase{"null", "invalid type: null, expected struct AppSettings"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct AppSettings"},
        ErrorCase{"7", "invalid type: integer `7`, expected struct AppSettings"},
        ErrorCase{"-7", "invalid type: integer `-7`, expected struct AppSettings"},
        ErrorCase{"1.5", "invalid type: floating point `1.5`, expected struct AppSettings"},
        ErrorCase{R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
        ErrorCase{"[]", ""},
        ErrorCase{R"([3, {}, "toggle"])", ""},
        ErrorCase{R"([3, {}, "toggle", 1, null])", "invalid type: null, expected a boolean"},
        ErrorCase{R"([3, {}, "toggle", 1, true, 0.5, "pop", false, false, false, false, "", "", false, false, null,
                     65536])",
                  "invalid value: integer `65536`, expected u16"},
        ErrorCase{"[4294967296]", "invalid value: integer `4294967296`, expected u32"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(RecordReading, EmptyObjectAndEmptyArrayGiveTheReadingDefaults) {
  // The third input counts as empty as well: push_to_talk names no field of the record, and
  // turning it into shortcut_activation is left to the migrations.
  for (const char* input : {"{}", "[]", R"({"push_to_talk": true})"}) {
    auto r = settings_from_json_value(json::parse(input));
    ASSERT_TRUE(r) << r.error();
    const AppSettings& s = r.value();
    // No default bindings here, unlike in get_default_settings: the reader leaves the map empty
    // and the migrations add what is missing.
    EXPECT_TRUE(s.bindings.empty());
    EXPECT_FALSE(s.mute_while_recording);
    EXPECT_EQ(s.chinese_script, ChineseScript::as_transcribed);
    EXPECT_EQ(s.settings_schema_version, 3u);
    // This stands for a missing member only until apply_settings_migrations sees the stored JSON
    // and blanks it.
    EXPECT_EQ(s.whats_new_last_seen_version, "0.1.6");
    // A missing provider list, key map or prompt list is filled from its default function, not
    // left empty like the bindings.
    EXPECT_EQ(s.post_process_providers, default_post_process_providers());
    EXPECT_EQ(s.post_process_api_keys, default_post_process_api_keys());
    EXPECT_EQ(s.post_process_prompts, default_post_process_prompts());
    EXPECT_EQ(s.app_language, default_app_language());
    EXPECT_EQ(s.log_level, LogLevel::debug);
    EXPECT_EQ(s.theme, Theme::system);
  }
}

TEST(RecordReading, ValuesReadAsTheFieldsSay) {
  auto r = settings_from_json_value(json::parse(R"({
    "overlay_position": "none", "audio_feedback_volume": 1, "overlay_offset": -2, "log_level": "INFO",
    "custom_filler_words": [], "transcribe_gpu_device": 3, "selected_channel": null, "bindings": {
      "transcribe": {"id": "cancel", "name": "n", "description": "d", "default_binding": "a", "current_binding": "b"}},
    "word_replacements": [["from", "to"]], "post_process_providers": [{"id": "a", "label": "b", "base_url": "c"}]})"));
  ASSERT_TRUE(r) << r.error();
  const AppSettings& s = r.value();
  // The name none reads as bottom, so the record can no longer tell that the overlay was off. The
  // OverlayNoneHidesOverlay migration therefore depends on the stored JSON.
  EXPECT_EQ(s.overlay_position, OverlayPosition::bottom);
  EXPECT_EQ(s.to_json_value().at("overlay_position"), "bottom");
  // Whole numbers are taken for float and double members, though 300.0 is refused for an integer
  // one.
  EXPECT_EQ(s.audio_feedback_volume, 1.0f);
  EXPECT_EQ(s.overlay_offset, -2.0);
  // Log level names match without regard to case, unlike those of the enumerations, where Bottom
  // is refused.
  EXPECT_EQ(s.log_level, LogLevel::info);
  EXPECT_EQ(s.custom_filler_words, std::vector<std::string>{});
  // A number is accepted for the device but reads as unset; strings are kept.
  EXPECT_FALSE(s.transcribe_gpu_device);
  EXPECT_EQ(s.bindings.at("transcribe").id, "cancel");
  EXPECT_EQ(s.word_replacements, (std::vector<WordReplacement>{{"from", "to"}}));
  EXPECT_EQ(s.post_process_providers, (std::vector<PostProcessProvider>{{"a", "b", "c", false, std::nullopt, false}}));
}

TEST(RecordReading, ArrayFormReadsLikeTheObjectForm) {
  AppSettings d = get_default_settings();
  // One value that differs from the default, so that an array read wrongly as defaults would not
  // pass.
  d.selected_model = "m";
  json object = d.to_json_value();
  json as_array = json::array();
  // The text form is in declaration order, which is the array form's order.
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(d.serialize());
  // Walking ordered_json keeps the order of the text; plain json would sort the keys and put
  // values in the wrong places. Printing and parsing again turns each value into plain json.
  for (auto& [k, v] : ordered.items()) as_array.push_back(json::parse(v.dump()));
  ASSERT_EQ(as_array.size(), 66u);
  auto a = settings_from_json_value(as_array);
  auto o = settings_from_json_value(object);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(a.value(), o.value());
  // A 67th element. It is reported once the 66 fields have been read, with the full length in the
  // message.
  as_array.push_back(true);
  auto too_long = settings_from_json_value(as_array);
  EXPECT_EQ(too_long.error(), "invalid length 67, expected fewer elements in array");
  // The array is still one too long, but position 4 is read first, so its wrong type is the error
  // reported.
  as_array[4] = 1;
  EXPECT_EQ(settings_from_json_value(as_array).error(), "invalid type: integer `1`, expected a boolean");
}

TEST(CommandReaders, SameRulesForArguments) {
  EXPECT_EQ(deserialize_enum<ChineseScript>(json("traditional")).value(), ChineseScript::traditional);
  // The wording is the same as for a member of the record, since the value alone is described and
  // no field is named.
  EXPECT_EQ(deserialize_enum<OrtAcceleratorSetting>(json(0)).error(), "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(deserialize_enum<ModelUnloadTimeout>(json("min_2")).error(),
            "unknown variant `min_2`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
            "`hour1`, `sec15`");
  EXPECT_EQ(log_level_from_json_value(json(1)).value(), LogLevel::trace);
  EXPECT_EQ(log_level_from_json_value(json(5)).value(), LogLevel::error);
  EXPECT_EQ(deserialize_log_level("Warn").value(), LogLevel::warn);
  // The string 0 is kept as a set value, whereas the number 3 in ValuesReadAsTheFieldsSay reads as
  // unset.
  EXPECT_EQ(deserialize_transcribe_gpu_device(json("0")).value(), std::optional<std::string>("0"));
  EXPECT_EQ(deserialize_transcribe_gpu_device(json("")).value(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace orvak::settings
