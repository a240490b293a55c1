// Which command changes which setting, as data: each handler sends the new value as the
// command's only argument. A device choice shown as "Default" means the system default, which
// the back end knows as "default".

export type ValueForm =
  /** The value as it is. */
  | 'plain'
  /** "Default" and null name the system default device. */
  | 'device'
  /** Only "Default" names the system default device. */
  | 'deviceName'
  /** An absent value is sent as null. */
  | 'optional';

export interface SettingHandler {
  command: string;
  argument: string;
  form?: ValueForm;
}

const h = (command: string, argument: string, form: ValueForm = 'plain'): SettingHandler => ({ command, argument, form });

export const settingHandlers: Readonly<Record<string, SettingHandler>> = {
  always_on_microphone: h('update_microphone_mode', 'alwaysOn'),
  audio_feedback: h('change_audio_feedback_setting', 'enabled'),
  audio_feedback_volume: h('change_audio_feedback_volume_setting', 'volume'),
  sound_theme: h('change_sound_theme_setting', 'theme'),
  start_hidden: h('change_start_hidden_setting', 'enabled'),
  autostart_enabled: h('change_autostart_setting', 'enabled'),
  update_checks_enabled: h('change_update_checks_setting', 'enabled'),
  show_whats_new_on_update: h('change_show_whats_new_on_update_setting', 'enabled'),
  whats_new_last_seen_version: h('change_whats_new_last_seen_version_setting', 'version'),
  shortcut_activation: h('change_shortcut_activation_setting', 'activation'),
  hold_threshold_ms: h('change_hold_threshold_ms_setting', 'ms'),
  selected_microphone: h('set_selected_microphone', 'deviceName', 'device'),
  selected_channel: h('set_selected_channel', 'channel', 'optional'),
  clamshell_microphone: h('set_clamshell_microphone', 'deviceName', 'deviceName'),
  selected_output_device: h('set_selected_output_device', 'deviceName', 'device'),
  recording_retention_period: h('update_recording_retention_period', 'period'),
  translate_to_english: h('change_translate_to_english_setting', 'enabled'),
  selected_language: h('change_selected_language_setting', 'language'),
  overlay_position: h('change_overlay_position_setting', 'position'),
  debug_mode: h('change_debug_mode_setting', 'enabled'),
  custom_words: h('update_custom_words', 'words'),
  word_replacements: h('update_word_replacements', 'replacements'),
  snippets: h('update_snippets', 'snippets'),
  word_correction_threshold: h('change_word_correction_threshold_setting', 'threshold'),
  paste_delay_ms: h('change_paste_delay_ms_setting', 'ms'),
  paste_delay_after_ms: h('change_paste_delay_after_ms_setting', 'ms'),
  reliable_paste: h('change_reliable_paste_setting', 'enabled'),
  paste_method: h('change_paste_method_setting', 'method'),
  typing_tool: h('change_typing_tool_setting', 'tool'),
  external_script_path: h('change_external_script_path_setting', 'path'),
  clipboard_handling: h('change_clipboard_handling_setting', 'handling'),
  auto_submit: h('change_auto_submit_setting', 'enabled'),
  auto_submit_key: h('change_auto_submit_key_setting', 'key'),
  history_limit: h('update_history_limit', 'limit'),
  post_process_enabled: h('change_post_process_enabled_setting', 'enabled'),
  post_process_selected_prompt_id: h('set_post_process_selected_prompt', 'id'),
  mute_while_recording: h('change_mute_while_recording_setting', 'enabled'),
  append_trailing_space: h('change_append_trailing_space_setting', 'enabled'),
  log_level: h('set_log_level', 'level'),
  app_language: h('change_app_language_setting', 'language'),
  theme: h('change_theme_setting', 'theme'),
  experimental_enabled: h('change_experimental_enabled_setting', 'enabled'),
  lazy_stream_close: h('change_lazy_stream_close_setting', 'enabled'),
  overlay_style: h('change_overlay_style_setting', 'style'),
  vad_enabled: h('change_vad_enabled_setting', 'enabled'),
  vad_backend: h('change_vad_backend_setting', 'backend'),
  filler_word_removal_enabled: h('change_filler_word_removal_enabled_setting', 'enabled'),
  chinese_script: h('change_chinese_script_setting', 'script'),
  show_tray_icon: h('change_show_tray_icon_setting', 'enabled'),
  transcribe_accelerator: h('change_transcribe_accelerator_setting', 'accelerator'),
  ort_accelerator: h('change_ort_accelerator_setting', 'accelerator'),
  transcribe_gpu_device: h('change_transcribe_gpu_device', 'device'),
  extra_recording_buffer_ms: h('change_extra_recording_buffer_setting', 'ms'),
};

/** Settings the store changes only in its own record: other paths send them to the back end. */
export const LOCAL_ONLY_SETTINGS: ReadonlySet<string> = new Set(['bindings', 'selected_model']);

/** The argument the handler's command receives for `value`. */
export function handlerArgument(handler: SettingHandler, value: unknown): unknown {
  switch (handler.form) {
    case 'device':
      return value === 'Default' || value === null || value === undefined ? 'default' : value;
    case 'deviceName':
      return value === 'Default' ? 'default' : value;
    case 'optional':
      return value === undefined ? null : value;
    default:
      return value;
  }
}
