#pragma once
// The front end's one-setting commands: read the record, change one field, store it, and where
// the change must show at once, bring the running system in line. Enum values that arrive as
// plain strings fall back to a fixed value with a warning instead of failing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "shortcut/shortcut.h"

namespace orvak::shortcut {

// What the settings commands ask of the shell and the windows; the shell registers it with
// the application handle. Absent, the follow-up steps are skipped (tests, headless modes).
class SettingsFollowUps {
public:
  virtual ~SettingsFollowUps() = default;
  virtual void apply_window_theme(settings::Theme theme) = 0;
  // nullopt when the launch-at-login entry now matches `enabled`, else why it does not.
  virtual std::optional<std::string> apply_autostart_setting(bool enabled) = 0;
  virtual void update_overlay_position() = 0;
  virtual void set_overlay_enabled(bool enabled) = 0;
  virtual void sync_tray() = 0;
  virtual void set_tray_visible(bool visible) = 0;
};

Status change_shortcut_activation_setting(shell::AppHandle& app, settings::ShortcutActivation activation);
Status change_hold_threshold_ms_setting(shell::AppHandle& app, std::uint64_t ms);
Status change_audio_feedback_setting(shell::AppHandle& app, bool enabled);
Status change_audio_feedback_volume_setting(shell::AppHandle& app, double volume);
Status change_sound_theme_setting(shell::AppHandle& app, const std::string& theme);
Status change_theme_setting(shell::AppHandle& app, const std::string& theme);
Status change_start_hidden_setting(shell::AppHandle& app, bool enabled);
Status change_autostart_setting(shell::AppHandle& app, bool enabled);
Status change_translate_to_english_setting(shell::AppHandle& app, bool enabled);
Status change_selected_language_setting(shell::AppHandle& app, const std::string& language);
Status change_overlay_position_setting(shell::AppHandle& app, const std::string& position);
Status change_overlay_style_setting(shell::AppHandle& app, const std::string& style);
Status change_debug_mode_setting(shell::AppHandle& app, bool enabled);
Status change_word_correction_threshold_setting(shell::AppHandle& app, double threshold);
Status change_extra_recording_buffer_setting(shell::AppHandle& app, std::uint64_t ms);
Status change_paste_delay_ms_setting(shell::AppHandle& app, std::uint64_t ms);
Status change_paste_delay_after_ms_setting(shell::AppHandle& app, std::uint64_t ms);
Status change_reliable_paste_setting(shell::AppHandle& app, bool enabled);
Status change_paste_method_setting(shell::AppHandle& app, const std::string& method);
std::vector<std::string> get_available_typing_tools();
Status change_typing_tool_setting(shell::AppHandle& app, const std::string& tool);
Status change_external_script_path_setting(shell::AppHandle& app, const std::optional<std::string>& path);
Status change_clipboard_handling_setting(shell::AppHandle& app, const std::string& handling);
Status change_auto_submit_setting(shell::AppHandle& app, bool enabled);
Status change_auto_submit_key_setting(shell::AppHandle& app, const std::string& key);
Status change_post_process_enabled_setting(shell::AppHandle& app, bool enabled);
Status change_experimental_enabled_setting(shell::AppHandle& app, bool enabled);
Status change_post_process_base_url_setting(shell::AppHandle& app, const std::string& provider_id,
                                            const std::string& base_url);
Status change_post_process_api_key_setting(shell::AppHandle& app, const std::string& provider_id,
                                           const std::string& api_key);
Status change_post_process_model_setting(shell::AppHandle& app, const std::string& provider_id,
                                         const std::string& model);
Status set_post_process_provider(shell::AppHandle& app, const std::string& provider_id);

// The remaining switches.
Status change_mute_while_recording_setting(shell::AppHandle& app, bool enabled);
Status change_append_trailing_space_setting(shell::AppHandle& app, bool enabled);
Status change_lazy_stream_close_setting(shell::AppHandle& app, bool enabled);
Status change_vad_enabled_setting(shell::AppHandle& app, bool enabled);
Status change_filler_word_removal_enabled_setting(shell::AppHandle& app, bool enabled);
Status change_chinese_script_setting(shell::AppHandle& app, settings::ChineseScript script);
Status change_app_language_setting(shell::AppHandle& app, const std::string& language);
Status change_update_checks_setting(shell::AppHandle& app, bool enabled);
Status change_whats_new_last_seen_version_setting(shell::AppHandle& app, const std::string& version);
Status change_show_tray_icon_setting(shell::AppHandle& app, bool enabled);
// Switches the recorder first; the setting is stored only when that worked.
Status change_vad_backend_setting(shell::AppHandle& app, settings::VadBackend backend);

// The prompt and list commands. None emits an event or logs; a failure stores nothing.
Result<settings::LLMPrompt> add_post_process_prompt(shell::AppHandle& app, const std::string& name,
                                                    const std::string& prompt);
Status update_post_process_prompt(shell::AppHandle& app, const std::string& id, const std::string& name,
                                  const std::string& prompt);
Status delete_post_process_prompt(shell::AppHandle& app, const std::string& id);
Status set_post_process_selected_prompt(shell::AppHandle& app, const std::string& id);
Status update_custom_words(shell::AppHandle& app, const std::vector<std::string>& words);
Status update_word_replacements(shell::AppHandle& app, const std::vector<settings::WordReplacement>& replacements);
Status update_snippets(shell::AppHandle& app, const std::vector<settings::Snippet>& snippets);

}  // namespace orvak::shortcut
