/*
 * Checks debug_text(), which renders the whole settings record as one line of named fields. The
 * tests change a few fields and search the text for exact fragments, which fixes the spelling of
 * strings, numbers, optionals and enums, and the masking of API keys.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace orvak::settings {
namespace {

TEST(DebugText, DefaultRecord) {
  std::string t = get_default_settings().debug_text();
  // With position 0, rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(t.rfind("AppSettings { settings_schema_version: 3, bindings: {", 0), 0u);
  EXPECT_EQ(t.substr(t.size() - 21), "overlay_style: Live }");
  EXPECT_EQ(t.find('\n'), std::string::npos);
  for (const char* part :
       {"ShortcutBinding { id: \"transcribe\", name: \"Transcribe\", description: \"Converts your speech into text.\", "
        "default_binding: \"ctrl+space\", current_binding: \"ctrl+space\" }",
        "selected_microphone: None", "audio_feedback_volume: 0.5", "word_correction_threshold: 0.18",
        "log_level: Debug", "\"openai\": \"\"", "\"custom\": \"\"", "custom_filler_words: None",
        "overlay_offset: 0.5", "selected_channel: None", "paste_method: CtrlV", "custom_words: []",
        "models_endpoint: Some(\"/models\")", "shortcut_activation: HoldOrToggle", "ort_accelerator: Auto"})
    EXPECT_NE(t.find(part), std::string::npos) << part;
}

TEST(DebugText, ApiKeysNeverAppear) {
  AppSettings s = get_default_settings();
  s.post_process_api_keys["openai"] = "sk-live-abcdef";
  // A key of blanks is masked as well, while the empty keys of the default record show as "".
  s.post_process_api_keys["groq"] = "   ";
  s.post_process_models["openai"] = "gpt-x";
  std::string t = s.debug_text();
  EXPECT_EQ(t.find("sk-live-abcdef"), std::string::npos);
  EXPECT_NE(t.find("\"openai\": \"[REDACTED]\""), std::string::npos);
  EXPECT_NE(t.find("\"groq\": \"[REDACTED]\""), std::string::npos);
  EXPECT_NE(t.find("\"openai\": \"gpt-x\""), std::string::npos);
  s.post_process_api_keys.clear();
  EXPECT_NE(s.debug_text().find("post_process_api_keys: {}, "), std::string::npos);
}

TEST(DebugText, ValuesRenderOnOneLine) {
  AppSettings s;
  // Set but empty, which must stay distinct from the unset None of the defaults.
  s.custom_filler_words = std::vector<std::string>{};
  // The explicit length 9 keeps the final NUL, which a plain C string would lose.
  s.selected_model = std::string("a\nb\t\"c\\\x01\0", 9);
  s.selected_channel = 2;
  s.overlay_offset = 1.0;
  s.word_correction_threshold = 1e-5;
  // Must print with the digits of a float: widened to double it would read 0.699999988.
  s.audio_feedback_volume = 0.7f;
  s.paste_method = PasteMethod::none;
  std::string t = s.debug_text();
  EXPECT_NE(t.find("custom_filler_words: Some([])"), std::string::npos);
  EXPECT_NE(t.find("selected_model: \"a\\nb\\t\\\"c\\\\\\u{1}\\0\""), std::string::npos) << t;
  EXPECT_NE(t.find("selected_channel: Some(2)"), std::string::npos);
  EXPECT_NE(t.find("overlay_offset: 1.0,"), std::string::npos);
  EXPECT_NE(t.find("word_correction_threshold: 1e-5,"), std::string::npos);
  EXPECT_NE(t.find("audio_feedback_volume: 0.7,"), std::string::npos);
  EXPECT_NE(t.find("paste_method: None,"), std::string::npos);
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace orvak::settings
