/*
 * Stores one setting per command and, for some of them, carries the new value into the running
 * application. Text for an enum is first matched against its written names, then the field is
 * changed inside settings::update_settings. After that a command may call the registered
 * SettingsFollowUps, emit an event, or do both. Launch at login runs the other way round, acting
 * first and storing only on success. Commands keyed by a provider look it up inside the same
 * update that changes the record, and report an unknown id as a failure.
 */
#include "shortcut/settings_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "managers/audio/audio_commands.h"
#include "log/outputs.h"
#include "shell/app_handle.h"
#include "shortcut/settings_event.h"
#include "utils/env_flag.h"
#include "utils/text.h"

namespace orvak::shortcut {
namespace {

using settings::AppSettings;

// Every command changes its field under the one settings lock, so two writers never undo
// each other's change.
Status store(shell::AppHandle& app, const std::function<void(AppSettings&)>& change) {
  // The change runs inside the update and may capture the caller's locals by reference. The result
  // is done in every case, which is why commands with further steps discard it.
  settings::update_settings(app, change);
  return done;
}

// The position of a name in the written table is the enumerator's value, so a match at index 2
// gives the enumerator with value 2. The table must keep the enum's order, and the enum must count
// up from 0 without gaps. The match is exact, including case.
template <class E>
E enum_or(std::string_view text, E fallback, std::string_view warning_format) {
  const auto& names = settings::EnumTraits<E>::written;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  // The format arrives as a parameter, so fmt cannot check it at compile time and needs runtime();
  // each caller's text has one placeholder, for the rejected value.
  log::warn(kLogTarget, fmt::runtime(warning_format), text);
  return fallback;
}

// When no SettingsFollowUps is registered, fn does not run, so anything fn was to set keeps its
// earlier value.
template <class Fn>
void follow_up(shell::AppHandle& app, Fn&& fn) {
  if (auto f = app.try_state<SettingsFollowUps>()) fn(*f);
}

// The pointer aims into the record passed in, so use it only within the change that received that
// record.
settings::PostProcessProvider* find_provider(AppSettings& s, const std::string& id) {
  for (auto& p : s.post_process_providers) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace

// The activation arrives as an enum, so there is no text to match and no fallback.
Status change_shortcut_activation_setting(shell::AppHandle& app, settings::ShortcutActivation activation) {
  return store(app, [&](AppSettings& s) { s.shortcut_activation = activation; });
}
Status change_hold_threshold_ms_setting(shell::AppHandle& app, std::uint64_t ms) {
  return store(app, [&](AppSettings& s) { s.hold_threshold_ms = ms; });
}
Status change_audio_feedback_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.audio_feedback = enabled; });
}
Status change_audio_feedback_volume_setting(shell::AppHandle& app, double volume) {
  // The record keeps a float: a volume of 0.1 is rounded to the nearest float on the way in.
  return store(app, [&](AppSettings& s) { s.audio_feedback_volume = static_cast<float>(volume); });
}
Status change_sound_theme_setting(shell::AppHandle& app, const std::string& theme) {
  // The text is resolved before the update starts, so an unknown name still stores a value, here
  // marimba.
  const auto value = enum_or(theme, settings::SoundTheme::marimba, "Invalid sound theme '{}', defaulting to marimba");
  return store(app, [&](AppSettings& s) { s.sound_theme = value; });
}
Status change_theme_setting(shell::AppHandle& app, const std::string& theme) {
  const auto value = enum_or(theme, settings::Theme::system, "Invalid theme '{}', defaulting to system");
  (void)store(app, [&](AppSettings& s) { s.theme = value; });
  follow_up(app, [&](SettingsFollowUps& f) { f.apply_window_theme(value); });
  // This reverses enum_or by using the value as an index. The event therefore names the theme that
  // was stored: an unknown text is announced as the written name of system, not as it came in.
  const std::string name(settings::EnumTraits<settings::Theme>::written[static_cast<size_t>(value)]);
  // Windows that keep a copy of the settings read it again on this event.
  app.emit("theme-changed", nlohmann::json(name).dump());
  return done;
}
Status change_start_hidden_setting(shell::AppHandle& app, bool enabled) {
  (void)store(app, [&](AppSettings& s) { s.start_hidden = enabled; });
  // Sent after the store, so a window that reads the settings on this event finds the new value.
  emit_settings_changed(app, "start_hidden", enabled);
  return done;
}
Status change_autostart_setting(shell::AppHandle& app, bool enabled) {
  // The setting says what happens at login: one that did not take effect is refused, and the
  // switch shows the state as it is.
  std::optional<std::string> failure;
  // With no SettingsFollowUps registered, failure stays empty and the setting is stored as if the
  // step had worked.
  follow_up(app, [&](SettingsFollowUps& f) { failure = f.apply_autostart_setting(enabled); });
  // Returning here leaves both the record and the windows untouched, since the store and the event
  // come after it.
  if (failure) return fail(fmt::format("Launch at login could not be turned {}: {}", enabled ? "on" : "off", *failure));
  (void)store(app, [&](AppSettings& s) { s.autostart_enabled = enabled; });
  emit_settings_changed(app, "autostart_enabled", enabled);
  return done;
}
Status change_translate_to_english_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.translate_to_english = enabled; });
}
Status change_selected_language_setting(shell::AppHandle& app, const std::string& language) {
  return store(app, [&](AppSettings& s) { s.selected_language = language; });
}
Status change_overlay_position_setting(shell::AppHandle& app, const std::string& position) {
  // "none" is an older name of the bottom edge, taken without a warning.
  const auto value = position == "none" ? settings::OverlayPosition::bottom
                                        : enum_or(position, settings::OverlayPosition::bottom,
                                                  "Invalid overlay position '{}', defaulting to bottom");
  (void)store(app, [&](AppSettings& s) {
    s.overlay_position = value;
    // Choosing a position also resets the offset to 0.5, even when the same position is chosen
    // again. Both fields change in one update, so no reader of the record gets the new position
    // with the old offset.
    s.overlay_offset = 0.5;
  });
  // The call carries no position, so the store has to come before it.
  follow_up(app, [](SettingsFollowUps& f) { f.update_overlay_position(); });
  return done;
}
Status change_overlay_style_setting(shell::AppHandle& app, const std::string& style) {
  const auto value = enum_or(style, settings::OverlayStyle::minimal, "Invalid overlay style '{}', defaulting to minimal");
  (void)store(app, [&](AppSettings& s) { s.overlay_style = value; });
  follow_up(app, [&](SettingsFollowUps& f) {
    // The style none is stored like the others, but switches the overlay off; any other style
    // switches it on. The fallback for unknown text is minimal, so a misspelt style leaves the
    // overlay on.
    f.set_overlay_enabled(value != settings::OverlayStyle::none);
    f.update_overlay_position();
  });
  return done;
}
Status change_debug_mode_setting(shell::AppHandle& app, bool enabled) {
  (void)store(app, [&](AppSettings& s) { s.debug_mode = enabled; });
  // The logger has a flag of its own, apart from the record; without this line the stored setting
  // and the running log would disagree.
  log::DEBUG_LOGGING.store(enabled);
  emit_settings_changed(app, "debug_mode", enabled);
  return done;
}
Status change_word_correction_threshold_setting(shell::AppHandle& app, double threshold) {
  return store(app, [&](AppSettings& s) { s.word_correction_threshold = threshold; });
}
Status change_extra_recording_buffer_setting(shell::AppHandle& app, std::uint64_t ms) {
  return store(app, [&](AppSettings& s) { s.extra_recording_buffer_ms = ms; });
}
Status change_paste_delay_ms_setting(shell::AppHandle& app, std::uint64_t ms) {
  return store(app, [&](AppSettings& s) { s.paste_delay_ms = ms; });
}
Status change_paste_delay_after_ms_setting(shell::AppHandle& app, std::uint64_t ms) {
  return store(app, [&](AppSettings& s) { s.paste_delay_after_ms = ms; });
}
Status change_reliable_paste_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.reliable_paste = enabled; });
}
Status change_paste_method_setting(shell::AppHandle& app, const std::string& method) {
  const auto value = enum_or(method, settings::PasteMethod::ctrl_v, "Invalid paste method '{}', defaulting to ctrl_v");
  return store(app, [&](AppSettings& s) { s.paste_method = value; });
}
// Offers only "auto", while the command below takes any name in the enum's written table.
std::vector<std::string> get_available_typing_tools() { return {"auto"}; }
Status change_typing_tool_setting(shell::AppHandle& app, const std::string& tool) {
  const auto value = enum_or(tool, settings::TypingTool::auto_, "Invalid typing tool '{}', defaulting to auto");
  return store(app, [&](AppSettings& s) { s.typing_tool = value; });
}
Status change_external_script_path_setting(shell::AppHandle& app, const std::optional<std::string>& path) {
  // An empty optional is stored as it is and so clears an earlier path.
  return store(app, [&](AppSettings& s) { s.external_script_path = path; });
}
Status change_clipboard_handling_setting(shell::AppHandle& app, const std::string& handling) {
  const auto value = enum_or(handling, settings::ClipboardHandling::dont_modify,
                             "Invalid clipboard handling '{}', defaulting to dont_modify");
  return store(app, [&](AppSettings& s) { s.clipboard_handling = value; });
}
Status change_auto_submit_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.auto_submit = enabled; });
}
Status change_auto_submit_key_setting(shell::AppHandle& app, const std::string& key) {
  const auto value = enum_or(key, settings::AutoSubmitKey::enter, "Invalid auto submit key '{}', defaulting to enter");
  return store(app, [&](AppSettings& s) { s.auto_submit_key = value; });
}
Status change_post_process_enabled_setting(shell::AppHandle& app, bool enabled) {
  // The binding is read from the record this update returned, so it belongs to the same state that
  // holds the new switch.
  const auto stored = settings::update_settings(app, [&](AppSettings& s) { s.post_process_enabled = enabled; });
  auto it = stored.bindings.find("transcribe_with_post_process");
  // Without this binding there is no shortcut to add or remove, and storing the switch is all
  // there is to do.
  if (it == stored.bindings.end()) return done;
  // register_shortcut and unregister_shortcut run after the update has finished, on a copy of the
  // binding.
  const settings::ShortcutBinding binding = it->second;
  // The outcome is not the command's: a taken chord leaves the switch stored all the same.
  if (enabled) {
    (void)register_shortcut(app, binding);
  } else {
    (void)unregister_shortcut(app, binding);
  }
  return done;
}
Status change_experimental_enabled_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.experimental_enabled = enabled; });
}

Status change_post_process_base_url_setting(shell::AppHandle& app, const std::string& provider_id,
                                            const std::string& base_url) {
  // The change function returns nothing, so a refusal leaves it through this captured variable and
  // becomes the command's failure once the update is over.
  std::optional<std::string> error;
  settings::update_settings(app, [&](AppSettings& s) {
    auto* provider = find_provider(s, provider_id);
    if (!provider) {
      // An unknown provider can only be named by the id that was passed in; the refusal below has
      // a record and uses its label. Only the provider whose id is "custom" gets as far as the
      // assignment.
      error = fmt::format("Provider '{}' not found", provider_id);
    } else if (provider->id != "custom") {
      error = fmt::format("Provider '{}' does not allow editing the base URL", provider->label);
    } else {
      provider->base_url = base_url;
    }
  });
  if (error) return fail(*error);
  return done;
}

namespace {
// Changes one provider-keyed value when the provider exists; the record is left alone otherwise.
Status with_provider(shell::AppHandle& app, const std::string& provider_id,
                     const std::function<void(AppSettings&)>& change) {
  // Lookup and change share one update, so the provider cannot be removed by another writer
  // between them. For an unknown id, change is not called, found stays false and the command
  // fails.
  bool found = false;
  settings::update_settings(app, [&](AppSettings& s) {
    found = find_provider(s, provider_id) != nullptr;
    if (found) change(s);
  });
  if (!found) return fail(fmt::format("Provider '{}' not found", provider_id));
  return done;
}
}  // namespace

Status change_post_process_api_key_setting(shell::AppHandle& app, const std::string& provider_id,
                                           const std::string& api_key) {
  // The key is stored under the provider's id, so each provider keeps its own and switching
  // providers loses none. An empty text replaces the old key but leaves the entry in place.
  return with_provider(app, provider_id, [&](AppSettings& s) { s.post_process_api_keys[provider_id] = api_key; });
}
Status change_post_process_model_setting(shell::AppHandle& app, const std::string& provider_id,
                                         const std::string& model) {
  // Models are kept per provider too, in a map of their own; setting one does not select that
  // provider.
  return with_provider(app, provider_id, [&](AppSettings& s) { s.post_process_models[provider_id] = model; });
}
Status set_post_process_provider(shell::AppHandle& app, const std::string& provider_id) {
  // Only the selection changes; the keys and models stored for other providers stay.
  return with_provider(app, provider_id, [&](AppSettings& s) { s.post_process_provider_id = provider_id; });
}

Status change_mute_while_recording_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.mute_while_recording = enabled; });
}
Status change_append_trailing_space_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.append_trailing_space = enabled; });
}
Status change_lazy_stream_close_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.lazy_stream_close = enabled; });
}
Status change_vad_enabled_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.vad_enabled = enabled; });
}
Status change_filler_word_removal_enabled_setting(shell::AppHandle& app, bool enabled) {
  return store(app, [&](AppSettings& s) { s.filler_word_removal_enabled = enabled; });
}
Status change_chinese_script_setting(shell::AppHandle& app, settings::ChineseScript script) {
  return store(app, [&](AppSettings& s) { s.chinese_script = script; });
}
Status change_app_language_setting(shell::AppHandle& app, const std::string& language) {
  (void)store(app, [&](AppSettings& s) { s.app_language = language; });
  // Every window switches its language at once, and the tray menu takes the new labels.
  emit_settings_changed(app, "app_language", language);
  // The tray is synced after the language is stored, as the call itself carries no language.
  follow_up(app, [](SettingsFollowUps& f) { f.sync_tray(); });
  return done;
}
Status change_update_checks_setting(shell::AppHandle& app, bool enabled) {
  // The environment wins over the user in both directions: turning checks off is refused as well,
  // and nothing is stored or sent.
  if (utils::updater_disabled_by_env())
    return fail("Update checks are disabled by system configuration (TILVO_DISABLE_UPDATER)");
  (void)store(app, [&](AppSettings& s) { s.update_checks_enabled = enabled; });
  emit_settings_changed(app, "update_checks_enabled", enabled);
  return done;
}
Status change_whats_new_last_seen_version_setting(shell::AppHandle& app, const std::string& version) {
  // Surrounding white space is cut once, before the store, so the record and the event carry the
  // same text: " 1.2.0 " becomes "1.2.0" in both.
  const std::string trimmed(utils::trim_unicode_whitespace(version));
  (void)store(app, [&](AppSettings& s) { s.whats_new_last_seen_version = trimmed; });
  emit_settings_changed(app, "whats_new_last_seen_version", trimmed);
  return done;
}
Status change_show_tray_icon_setting(shell::AppHandle& app, bool enabled) {
  (void)store(app, [&](AppSettings& s) { s.show_tray_icon = enabled; });
  // Sends no event: the icon itself is the only thing brought in line here.
  follow_up(app, [&](SettingsFollowUps& f) { f.set_tray_visible(enabled); });
  return done;
}

Status change_vad_backend_setting(shell::AppHandle& app, settings::VadBackend backend) {
  // This does not go through store, because writing the setting here first would keep a backend
  // even when the recorder could not switch to it. The result is passed on unchanged.
  return managers::audio::change_vad_backend(app, backend);
}

}  // namespace orvak::shortcut
