#pragma once
// The one settings record of the application, its defaults, and the only way to read and store
// it. There is no cache: every reader calls get_settings and gets a fresh copy; writers pass the
// whole record to write_settings (which emits no "settings-changed" of its own). A writer that
// reads, changes and writes uses update_settings so that two such writers never lose a change.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::settings {

inline constexpr std::uint32_t kCurrentSchemaVersion = 3;
// The application's own version text; a fresh install has seen this release's notes.
inline constexpr std::string_view kAppVersion = "0.1.6";
inline constexpr std::string_view kLogTarget = "tilvo_app_lib::settings";
inline constexpr std::string_view kStoreFileName = "settings_store.json";
inline constexpr std::string_view kStoreKey = "settings";

struct ShortcutBinding {
  std::string id;
  std::string name;
  std::string description;
  std::string default_binding;
  std::string current_binding;

  std::string serialize() const;
  bool operator==(const ShortcutBinding&) const = default;
};

struct WordReplacement {
  std::string from;
  std::string to;
  bool operator==(const WordReplacement&) const = default;
};

struct Snippet {
  std::string trigger;
  std::string expansion;
  bool operator==(const Snippet&) const = default;
};

struct LLMPrompt {
  std::string id;
  std::string name;
  std::string prompt;

  std::string serialize() const;
  bool operator==(const LLMPrompt&) const = default;
};

struct PostProcessProvider {
  std::string id;
  std::string label;
  std::string base_url;
  bool allow_base_url_edit = false;
  std::optional<std::string> models_endpoint;
  bool supports_structured_output = false;
  bool operator==(const PostProcessProvider&) const = default;
};

// Provider id to API key. Written like any map of texts; its debug text never shows a key.
struct SecretMap : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};

struct AppSettings {
  std::uint32_t settings_schema_version = kCurrentSchemaVersion;
  std::map<std::string, ShortcutBinding> bindings;
  ShortcutActivation shortcut_activation = ShortcutActivation::hold_or_toggle;
  std::uint64_t hold_threshold_ms = 300;
  bool audio_feedback = true;
  float audio_feedback_volume = 0.5f;
  SoundTheme sound_theme = SoundTheme::marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  bool show_whats_new_on_update = true;
  std::string whats_new_last_seen_version{kAppVersion};
  std::string selected_model;
  bool onboarding_completed = false;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::optional<std::uint16_t> selected_channel;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  bool translate_to_english = false;
  std::string selected_language = "auto";
  OverlayPosition overlay_position = OverlayPosition::bottom;
  double overlay_offset = 0.5;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::debug;
  std::vector<std::string> custom_words;
  std::vector<WordReplacement> word_replacements;
  std::vector<Snippet> snippets;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::min5;
  double word_correction_threshold = 0.18;
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::preserve_limit;
  PasteMethod paste_method = PasteMethod::ctrl_v;
  ClipboardHandling clipboard_handling = ClipboardHandling::dont_modify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::enter;
  bool post_process_enabled = false;
  std::string post_process_provider_id = "openai";
  std::vector<PostProcessProvider> post_process_providers;
  SecretMap post_process_api_keys;
  std::map<std::string, std::string> post_process_models;
  std::vector<LLMPrompt> post_process_prompts;
  std::optional<std::string> post_process_selected_prompt_id;
  bool mute_while_recording = true;
  bool append_trailing_space = false;
  std::string app_language;
  Theme theme = Theme::system;
  bool experimental_enabled = false;
  bool lazy_stream_close = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::tilvo_keys;
  bool show_tray_icon = true;
  std::uint64_t paste_delay_ms = 20;
  std::uint64_t paste_delay_after_ms = 60;
  bool reliable_paste = false;
  TypingTool typing_tool = TypingTool::auto_;
  std::optional<std::string> external_script_path;
  bool filler_word_removal_enabled = true;
  std::optional<std::vector<std::string>> custom_filler_words;
  ChineseScript chinese_script = ChineseScript::as_transcribed;
  TranscribeAcceleratorSetting transcribe_accelerator = TranscribeAcceleratorSetting::auto_;
  OrtAcceleratorSetting ort_accelerator = OrtAcceleratorSetting::auto_;
  std::optional<std::string> transcribe_gpu_device;
  std::uint64_t extra_recording_buffer_ms = 0;
  bool vad_enabled = true;
  VadBackend vad_backend = VadBackend::silero;
  OverlayStyle overlay_style = OverlayStyle::live;

  // The stored form: a JSON object, members sorted by key, f32 widened to f64, non-finite floats
  // as null. Callers include <nlohmann/json.hpp> to use the value.
  nlohmann::json to_json_value() const;
  // The front-end form: compact JSON text in declaration order.
  std::string serialize() const;
  // One-line developer text; API keys are shown as "[REDACTED]".
  std::string debug_text() const;

  bool operator==(const AppSettings&) const = default;
};

// The record of a fresh installation (reads the user's locale).
AppSettings get_default_settings();
std::vector<PostProcessProvider> default_post_process_providers();
SecretMap default_post_process_api_keys();
std::map<std::string, std::string> default_post_process_models();
std::vector<LLMPrompt> default_post_process_prompts();
std::map<std::string, ShortcutBinding> default_bindings();
std::string default_app_language();
// The user's preferred interface language as a tag ("de-AT"): the first usable entry of the
// LANGUAGE list, else the first set of LC_ALL, LC_MESSAGES and LANG, with codeset and modifier
// stripped; none when nothing is set or the locale is "C"/"POSIX". The pages ask for it through
// shell_os_locale, so they and the default `app_language` agree.
std::optional<std::string> system_locale();

// A fresh copy of the stored settings (defaults on a first run; salvaged when damaged).
AppSettings get_settings(shell::AppHandle& app);
// The settings as the shortcut set-up reads them, with the one "Loaded settings: " debug record
// (the debug text is made only when that record can pass the log's level).
AppSettings get_settings_for_shortcuts(shell::AppHandle& app);
// Replaces the stored record; the store writes its file about 100 ms later.
void write_settings(shell::AppHandle& app, const AppSettings& settings);
// Read, change and write under the one process-wide settings lock; returns the stored record.
AppSettings update_settings(shell::AppHandle& app, const std::function<void(AppSettings&)>& change);

// The event that tells the main window whether the settings file is being saved:
// {"saved": false, "disk_full": bool} on every failed save while the changes wait (so that a
// page that opens later learns of it too), {"saved": true, "disk_full": false} once they land.
inline constexpr const char* kSaveStateEvent = "settings-save-state";
// Sends the save failures of `app`'s settings file to it as that event, until stopped (null).
void report_store_saves(shell::AppHandle* app);

}  // namespace orvak::settings
