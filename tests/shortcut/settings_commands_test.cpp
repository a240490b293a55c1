/*
 * Runs the settings commands against a test app and checks what each one leaves behind: the stored
 * setting, the event sent to windows and the follow-up work, with the log checked in some cases.
 * Setup registers a recorder in place of the real follow-ups, so theme, autostart, overlay and
 * tray effects become strings in call order. Commands of the same shape share one table, run row
 * by row on one app; the theme, provider errors and the post-processing switch have their own
 * tests. Events and recorded calls pile up until cleared, so a count means something only after a
 * clear.
 */
#include "shortcut/settings_commands.h"

#include "tests/shortcut/fixture.h"

namespace orvak::shortcut::test {
namespace {

using settings::AppSettings;

// Arguments are folded into the recorded text, so comparing one vector checks which follow-ups
// ran, with what values and in which order.
struct FollowUps : SettingsFollowUps {
  // The theme is written as its enum number, so reordering the enum changes the text that the
  // theme test expects.
  void apply_window_theme(settings::Theme theme) override { calls.push_back("theme " + std::to_string(int(theme))); }
  std::optional<std::string> apply_autostart_setting(bool enabled) override {
    calls.push_back(enabled ? "autostart on" : "autostart off");
    return std::nullopt;
  }
  void update_overlay_position() override { calls.push_back("overlay position"); }
  void set_overlay_enabled(bool enabled) override { calls.push_back(enabled ? "overlay on" : "overlay off"); }
  void sync_tray() override { calls.push_back("sync tray"); }
  void set_tray_visible(bool visible) override { calls.push_back(visible ? "tray shown" : "tray hidden"); }
  std::vector<std::string> calls;
};

class SettingsCommands : public ShortcutFixture {
protected:
  void SetUp() override {
    ShortcutFixture::SetUp();
    // The explicit type argument registers the recorder under the interface rather than under this
    // test's own FollowUps type.
    app.manage<SettingsFollowUps>(follow_ups);
  }
  // Shared with the app, so a test can read and clear the calls while the commands use the same
  // object.
  std::shared_ptr<FollowUps> follow_ups = std::make_shared<FollowUps>();
};

// One command with everything it should cause. The stored check is a predicate because rows look
// at fields of different types; an empty follow_ups list means that no follow-up may run.
struct Case {
  const char* name;
  std::function<Status(shell::AppHandle&)> run;
  std::function<bool(const AppSettings&)> stored;
  const char* event;  // the "settings-changed" payload, or null for none
  std::vector<std::string> follow_ups;
};

// Rows share one app and nothing resets the settings between them, so a row starts from what the
// earlier rows stored.
TEST_F(SettingsCommands, EachCommandWritesItsFieldAndEmitsOnlyWhereDue) {
  using namespace settings;
  // Several rows pass a value that is not stored as given. The sound theme "Pop" becomes marimba,
  // the overlay style "hidden" becomes minimal, and the position "none" becomes bottom with an
  // offset of 0.5. The volume 1.7 is kept above 1, not clamped. The version "  0.2.0\n" is
  // trimmed, and its event carries the trimmed text, while the custom URL keeps its surrounding
  // blanks. For an overlay style, the overlay is switched on or off before its position is
  // updated.
  const Case cases[] = {
      {"activation", [](auto& a) { return change_shortcut_activation_setting(a, ShortcutActivation::push_to_talk); },
       [](const AppSettings& s) { return s.shortcut_activation == ShortcutActivation::push_to_talk; }, nullptr, {}},
      {"hold", [](auto& a) { return change_hold_threshold_ms_setting(a, 1234); },
       [](const AppSettings& s) { return s.hold_threshold_ms == 1234; }, nullptr, {}},
      {"volume", [](auto& a) { return change_audio_feedback_volume_setting(a, 1.7); },
       [](const AppSettings& s) { return s.audio_feedback_volume == 1.7f; }, nullptr, {}},
      {"sound theme", [](auto& a) { return change_sound_theme_setting(a, "Pop"); },
       [](const AppSettings& s) { return s.sound_theme == SoundTheme::marimba; }, nullptr, {}},
      {"start hidden", [](auto& a) { return change_start_hidden_setting(a, true); },
       [](const AppSettings& s) { return s.start_hidden; }, R"({"setting":"start_hidden","value":true})", {}},
      {"autostart", [](auto& a) { return change_autostart_setting(a, true); },
       [](const AppSettings& s) { return s.autostart_enabled; }, R"({"setting":"autostart_enabled","value":true})",
       {"autostart on"}},
      {"debug", [](auto& a) { return change_debug_mode_setting(a, true); },
       [](const AppSettings& s) { return s.debug_mode; }, R"({"setting":"debug_mode","value":true})", {}},
      {"overlay position", [](auto& a) { return change_overlay_position_setting(a, "none"); },
       [](const AppSettings& s) { return s.overlay_position == OverlayPosition::bottom && s.overlay_offset == 0.5; },
       nullptr, {"overlay position"}},
      {"overlay style", [](auto& a) { return change_overlay_style_setting(a, "hidden"); },
       [](const AppSettings& s) { return s.overlay_style == OverlayStyle::minimal; }, nullptr,
       {"overlay on", "overlay position"}},
      {"overlay none", [](auto& a) { return change_overlay_style_setting(a, "none"); },
       [](const AppSettings& s) { return s.overlay_style == OverlayStyle::none; }, nullptr,
       {"overlay off", "overlay position"}},
      {"paste method", [](auto& a) { return change_paste_method_setting(a, "direct"); },
       [](const AppSettings& s) { return s.paste_method == PasteMethod::direct; }, nullptr, {}},
      {"typing tool", [](auto& a) { return change_typing_tool_setting(a, "Auto"); },
       [](const AppSettings& s) { return s.typing_tool == TypingTool::auto_; }, nullptr, {}},
      {"script path", [](auto& a) { return change_external_script_path_setting(a, std::nullopt); },
       [](const AppSettings& s) { return !s.external_script_path; }, nullptr, {}},
      {"auto submit key", [](auto& a) { return change_auto_submit_key_setting(a, "ctrl_enter"); },
       [](const AppSettings& s) { return s.auto_submit_key == AutoSubmitKey::ctrl_enter; }, nullptr, {}},
      {"mute", [](auto& a) { return change_mute_while_recording_setting(a, false); },
       [](const AppSettings& s) { return !s.mute_while_recording; }, nullptr, {}},
      {"chinese", [](auto& a) { return change_chinese_script_setting(a, ChineseScript::traditional); },
       [](const AppSettings& s) { return s.chinese_script == ChineseScript::traditional; }, nullptr, {}},
      {"app language", [](auto& a) { return change_app_language_setting(a, ""); },
       [](const AppSettings& s) { return s.app_language.empty(); }, R"({"setting":"app_language","value":""})",
       {"sync tray"}},
      {"app language de", [](auto& a) { return change_app_language_setting(a, "de"); },
       [](const AppSettings& s) { return s.app_language == "de"; }, R"({"setting":"app_language","value":"de"})",
       {"sync tray"}},
      {"whats new", [](auto& a) { return change_whats_new_last_seen_version_setting(a, "  0.2.0\n"); },
       [](const AppSettings& s) { return s.whats_new_last_seen_version == "0.2.0"; },
       R"({"setting":"whats_new_last_seen_version","value":"0.2.0"})", {}},
      {"show whats new", [](auto& a) { return change_show_whats_new_on_update_setting(a, false); },
       [](const AppSettings& s) { return !s.show_whats_new_on_update; },
       R"({"setting":"show_whats_new_on_update","value":false})", {}},
      {"tray", [](auto& a) { return change_show_tray_icon_setting(a, false); },
       [](const AppSettings& s) { return !s.show_tray_icon; }, nullptr, {"tray hidden"}},
      {"custom url", [](auto& a) { return change_post_process_base_url_setting(a, "custom", " http://x "); },
       [](const AppSettings& s) {
         // Providers are a list, so the row looks its entry up by id before comparing the URL.
         for (const auto& p : s.post_process_providers)
           if (p.id == "custom") return p.base_url == " http://x ";
         // A missing "custom" entry fails the row instead of passing unnoticed.
         return false;
       },
       nullptr, {}},
      {"provider", [](auto& a) { return set_post_process_provider(a, "anthropic"); },
       [](const AppSettings& s) { return s.post_process_provider_id == "anthropic"; }, nullptr, {}},
  };
  for (const auto& c : cases) {
    // Without both clears, the exact counts below would include what earlier rows caused.
    app.clear_events();
    follow_ups->calls.clear();
    // A command that fails ends the whole test, while a wrong stored value or follow-up is
    // reported under the row's name and the loop goes on.
    ASSERT_TRUE(c.run(app)) << c.name;
    EXPECT_TRUE(c.stored(settings::get_settings(app))) << c.name;
    auto events = app.events_named("settings-changed");
    if (c.event) {
      // Must stop here on a wrong count, since the next lines read the first event.
      ASSERT_EQ(events.size(), 1u) << c.name;
      // Compared as text, so key order and spacing in the JSON matter too.
      EXPECT_EQ(events[0].payload_json, c.event) << c.name;
      EXPECT_EQ(events[0].window_label, "") << c.name;  // to every window
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
    EXPECT_EQ(follow_ups->calls, c.follow_ups) << c.name;
  }
  // Checked after the loop, once the rows that cause these warnings have run.
  EXPECT_TRUE(logs.contains("Invalid sound theme 'Pop', defaulting to marimba"));
  EXPECT_TRUE(logs.contains("Invalid overlay style 'hidden', defaulting to minimal"));
  // Unlike the two values above, the position "none" turns into bottom without a warning.
  EXPECT_FALSE(logs.contains("Invalid overlay position"));
}

TEST_F(SettingsCommands, ThemeFallsBackAndAnnouncesTheStoredValue) {
  ASSERT_TRUE(change_theme_setting(app, ""));
  EXPECT_EQ(settings::get_settings(app).theme, settings::Theme::system);
  auto events = app.events_named("theme-changed");
  ASSERT_EQ(events.size(), 1u);
  // The quotes inside the raw string belong to the payload: the event carries a JSON string, not a
  // bare word.
  EXPECT_EQ(events[0].payload_json, R"("system")");
  // The 0 is the number of Theme::system. This list is not cleared below, so after the second
  // change it would hold two entries.
  EXPECT_EQ(follow_ups->calls, std::vector<std::string>{"theme 0"});
  app.clear_events();
  ASSERT_TRUE(change_theme_setting(app, "dark"));
  events = app.events_named("theme-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"("dark")");
  EXPECT_EQ(events[0].window_label, "");
  // Only the theme's own event.
  EXPECT_TRUE(app.events_named("settings-changed").empty());
}

TEST_F(SettingsCommands, ProviderErrorsWriteNothing) {
  // A full copy taken before the failing calls, so the comparison below catches a change to any
  // compared field, not just the URL or key.
  const auto before = settings::get_settings(app);
  // This message shows the provider's display name, "OpenAI" for the id "openai"; the not-found
  // messages repeat the id as it was passed.
  EXPECT_EQ(change_post_process_base_url_setting(app, "openai", "http://x").error(),
            "Provider 'OpenAI' does not allow editing the base URL");
  // Ids match by exact case: "custom" is accepted in the table test, "Custom" is not found.
  EXPECT_EQ(change_post_process_base_url_setting(app, "Custom", "http://x").error(), "Provider 'Custom' not found");
  EXPECT_EQ(change_post_process_api_key_setting(app, "nope", "k").error(), "Provider 'nope' not found");
  EXPECT_EQ(settings::get_settings(app), before);
  // A provider whose URL is locked still takes an API key, and the key must not reach the log.
  ASSERT_TRUE(change_post_process_api_key_setting(app, "openai", "sk-secret"));
  EXPECT_EQ(settings::get_settings(app).post_process_api_keys.at("openai"), "sk-secret");
  EXPECT_FALSE(logs.contains("sk-secret"));
  EXPECT_EQ(get_available_typing_tools(), std::vector<std::string>{"auto"});
}

TEST_F(SettingsCommands, PostProcessSwitchStoresEvenWhenRegistrationFails) {
  // No back end runs: the registration fails, the switch is stored all the same.
  ASSERT_TRUE(change_post_process_enabled_setting(app, true));
  // The command also reported success above, so the failed registration is not passed on to the
  // caller through the status.
  EXPECT_TRUE(settings::get_settings(app).post_process_enabled);
}

}  // namespace
}  // namespace orvak::shortcut::test
