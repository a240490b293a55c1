/*
 * Checks the two JSON forms of an AppSettings record: the text that serialize() writes and the
 * value tree that to_json_value() builds. One hand-made record full of awkward contents is
 * compared with stored fixtures byte for byte, then read back through settings_from_json_value
 * from both forms. The forms differ in order and in numbers: the text follows declaration order
 * and spells a float by its own short digits, while the tree sorts its keys and holds the float
 * widened to double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "settings/settings_json.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::settings {
namespace {

using nlohmann::json;

// Trailing newlines are dropped so that a fixture file saved with a final newline still equals
// output that has none. An empty file gives an empty string, since the loop tests for that before
// it looks at the last character.
std::string fixture(const std::string& name) {
  std::string text =
      orvak::test::read_file(orvak::test::source_dir() / "tests/fixtures/settings" / name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A small record: one binding, one provider, short maps, every kind of value set.
AppSettings small_record() {
  AppSettings s;
  // The key is transcribe but the id is cancel, so mixing the two up would show in the output. The
  // quote, newline and backslash each need a JSON escape.
  s.bindings = {{"transcribe", {"cancel", "Tr\"a", "line\nbreak\\", "ctrl+space", "alt+x"}}};
  s.audio_feedback_volume = 0.7f;
  s.overlay_offset = 1.0;
  s.selected_channel = 2;
  s.selected_microphone = "Mikrofon \xe4\xb8\xad";
  s.custom_words = {"tab\there", std::string("nul\x01", 4)};
  s.word_replacements = {{"a", "b"}};
  s.snippets = {{"sig", "Best"}};
  // The largest u64, 18446744073709551615, would lose its last digits if a writer passed it
  // through a double.
  s.hold_threshold_ms = std::numeric_limits<std::uint64_t>::max();
  s.post_process_providers = {{"custom", "Custom", "http://localhost:11434/v1", true, std::nullopt, false}};
  s.post_process_api_keys = {{"custom", "k"}};
  s.post_process_models = {{"custom", "m"}};
  s.post_process_prompts = {{"p", "P", "x ${output}"}};
  s.app_language = "de-DE";
  // Set but empty, which must stay apart from unset: an unset list is written as null.
  s.custom_filler_words = std::vector<std::string>{};
  s.word_correction_threshold = std::numeric_limits<double>::quiet_NaN();
  s.overlay_position = OverlayPosition::left;
  s.model_unload_timeout = ModelUnloadTimeout::sec15;
  s.recording_retention_period = RecordingRetentionPeriod::days3;
  s.paste_method = PasteMethod::none;
  s.overlay_style = OverlayStyle::none;
  return s;
}

TEST(JsonForms, TextFormIsByteExact) { EXPECT_EQ(small_record().serialize(), fixture("small_record.text.json")); }

TEST(JsonForms, ValueFormIsByteExactOncePrinted) {
  EXPECT_EQ(small_record().to_json_value().dump(), fixture("small_record.value.json"));
}

TEST(JsonForms, BothFormsReadBackToTheSameRecord) {
  AppSettings s = small_record();
  s.word_correction_threshold = 0.25;  // NaN is written as null, which does not read back as f64
  auto from_value = settings_from_json_value(s.to_json_value());
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value.value(), s);
  // The text holds 0.7 and the tree holds 0.699999988079071, yet both round to the same float, so
  // one expected record serves both paths.
  auto from_text = settings_from_json_value(json::parse(s.serialize()));
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(from_text.value(), s);
}

TEST(JsonForms, DefaultRecordHasEveryMemberAndTheFixedNames) {
  AppSettings d = get_default_settings();
  json value = d.to_json_value();
  json text = json::parse(d.serialize());
  ASSERT_EQ(value.size(), 66u);
  // This holds as long as the float default has the same double in both forms; 0.7f would not,
  // since 0.7 and 0.699999988079071 are different doubles.
  EXPECT_EQ(text, value);
  for (const char* key : {"selected_microphone", "selected_channel", "clamshell_microphone", "selected_output_device",
                          "post_process_selected_prompt_id", "external_script_path", "custom_filler_words",
                          "transcribe_gpu_device"})
    EXPECT_TRUE(value.at(key).is_null()) << key;
  const std::pair<const char*, const char*> names[] = {
      {"shortcut_activation", "hold_or_toggle"}, {"sound_theme", "marimba"}, {"overlay_position", "bottom"},
      {"log_level", "debug"}, {"model_unload_timeout", "min5"}, {"recording_retention_period", "preserve_limit"},
      {"paste_method", "ctrl_v"}, {"clipboard_handling", "dont_modify"}, {"auto_submit_key", "enter"},
      {"theme", "system"}, {"keyboard_implementation", "tilvo_keys"}, {"typing_tool", "auto"},
      {"transcribe_accelerator", "auto"}, {"ort_accelerator", "auto"}, {"vad_backend", "silero"},
      {"overlay_style", "live"}};
  for (auto [key, name] : names) EXPECT_EQ(value.at(key), name) << key;
}

struct FloatCase {
  float volume;
  double offset;
  const char* text_volume;
  const char* text_offset;
  const char* value_volume;
};
class FloatForms : public testing::TestWithParam<FloatCase> {};
TEST_P(FloatForms, AreWrittenAsEachFormAsks) {
  AppSettings s;
  s.audio_feedback_volume = GetParam().volume;
  s.overlay_offset = GetParam().offset;
  json text = json::parse(s.serialize());
  std::string t = s.serialize();
  // The key in front and the comma behind pin the whole number: without the comma, 0.7 would also
  // match 0.75.
  EXPECT_NE(t.find(std::string("\"audio_feedback_volume\":") + GetParam().text_volume + ","), std::string::npos) << t;
  EXPECT_NE(t.find(std::string("\"overlay_offset\":") + GetParam().text_offset + ","), std::string::npos);
  EXPECT_EQ(s.to_json_value().at("audio_feedback_volume").dump(), GetParam().value_volume);
}
// Infinity and NaN have no JSON spelling and become null. Small whole numbers keep a .0, while
// 1e16 is written with a bare exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatForms,
    testing::Values(FloatCase{0.7f, 1.0, "0.7", "1.0", "0.699999988079071"},
                    FloatCase{0.5f, 0.0, "0.5", "0.0", "0.5"},
                    FloatCase{1.0f, 1e16, "1.0", "1e16", "1.0"},
                    FloatCase{std::numeric_limits<float>::infinity(), std::nan(""), "null", "null", "null"},
                    FloatCase{-2.0f, 1.5e-7, "-2.0", "1.5e-7", "-2.0"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(JsonForms, MapKeyAndBindingIdStayApartAndMapOrderDoesNotMatterInTheValueForm) {
  AppSettings a, b;
  a.bindings.emplace("x", ShortcutBinding{"other", "n", "d", "k", "k"});
  a.bindings.emplace("a", ShortcutBinding{"a", "n", "d", "k", "k"});
  b.bindings.emplace("a", ShortcutBinding{"a", "n", "d", "k", "k"});
  b.bindings.emplace("x", ShortcutBinding{"other", "n", "d", "k", "k"});
  EXPECT_EQ(a.to_json_value().dump(), b.to_json_value().dump());
  EXPECT_EQ(a.to_json_value().at("bindings").at("x").at("id"), "other");
  AppSettings empty;
  EXPECT_EQ(empty.to_json_value().at("bindings").dump(), "{}");
  EXPECT_NE(empty.serialize().find("\"bindings\":{},"), std::string::npos);
}

TEST(JsonForms, NestedTextWriters) {
  EXPECT_EQ((ShortcutBinding{"transcribe", "Transcribe", "Converts", "ctrl+space", "ctrl+space"}.serialize()),
            R"({"id":"transcribe","name":"Transcribe","description":"Converts","default_binding":"ctrl+space","current_binding":"ctrl+space"})");
  EXPECT_EQ((LLMPrompt{"p1", "Name", "a\"b\x1f"}.serialize()), R"({"id":"p1","name":"Name","prompt":"a\"b\u001f"})");
}

}  // namespace
}  // namespace orvak::settings
