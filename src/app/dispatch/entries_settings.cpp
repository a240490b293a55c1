// The settings, shortcut, text-processing and speech-engine commands, and the window, update
// and recording controls.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/dispatch/entries.h"
#include "commands/models/model_load.h"
#include "llm_client/llm_client.h"
#include "log/log.h"
#include "managers/transcription/model_commands.h"
#include "secure_input/secure_input.h"
#include "settings/settings.h"
#include "shortcut/settings_commands.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"
#include "signal_handle/signal_handle.h"

namespace orvak::app::dispatch {
namespace {

namespace sc = orvak::shortcut;
namespace tr = orvak::managers::transcription;
using settings::AppSettings;

using BoolSetter = Status<> (*)(AppHandle&, bool);
using TextSetter = Status<> (*)(AppHandle&, const std::string&);
using MsSetter = Status<> (*)(AppHandle&, std::uint64_t);

// The function pointer is captured by value, so the entry stays valid after the function that
// built it returns. Only setters that take exactly an app handle and a bool fit BoolSetter; any
// other signature needs a lambda of its own, as the float volume does. The type in angle brackets
// has to match the command's declaration, or building the CommandTable throws.
CommandEntry boolean_setter(const char* name, BoolSetter set) {
  return sync_entry<bool>(name, [set](AppHandle& app, bool enabled) { return done(set(app, enabled)); });
}
CommandEntry text_setter(const char* name, TextSetter set) {
  return sync_entry<std::string>(name, [set](AppHandle& app, std::string text) { return done(set(app, text)); });
}
// Milliseconds are passed on as an unsigned 64-bit number with no range check at this level, so 0
// and very large values reach the setter, whose Status decides between success and rejection.
CommandEntry ms_setter(const char* name, MsSetter set) {
  return sync_entry<std::uint64_t>(name, [set](AppHandle& app, std::uint64_t ms) { return done(set(app, ms)); });
}

// A Result that holds a value is answered as a success, whatever the response inside says; only an
// error Result becomes a rejection. to_json() supplies the finished JSON text, so it must not go
// through ok_string, which would quote it a second time.
CommandResult binding_answer(const Result<sc::BindingResponse>& response) {
  if (!response) return rejected(response.error());
  return ok_json(response->to_json());
}

// The order of the pushes carries no meaning, because CommandTable sorts its entries. The names do
// matter: each has to equal a declared command byte for byte, otherwise the table cannot be built.
void add_binding_commands(std::vector<CommandEntry>& out) {
  // Both arguments are strings, and the table compares only their number and types with the
  // declaration. Swapping id and binding in the lambda would pass that check and still hand the
  // values over the wrong way round.
  out.push_back(sync_entry<std::string, std::string>("change_binding", [](AppHandle& app, std::string id, std::string binding) {
    return binding_answer(sc::change_binding(app, id, binding));
  }));
  out.push_back(sync_entry<std::string>(
      "reset_binding", [](AppHandle& app, std::string id) { return binding_answer(sc::reset_binding(app, id)); }));
  out.push_back(sync_entry("suspend_all_bindings", [](AppHandle& app) {
    sc::suspend_all_bindings(app);
    return ok_null();
  }));
  out.push_back(sync_entry("resume_all_bindings", [](AppHandle& app) {
    sc::resume_all_bindings(app);
    return ok_null();
  }));
  // Plain text needs ok_string, which quotes it as a JSON string; ok_json would pass it on
  // unquoted and the answer would not be valid JSON.
  out.push_back(
      sync_entry("get_keyboard_implementation", [](AppHandle& app) { return ok_string(sc::get_keyboard_implementation(app)); }));
  out.push_back(
      sync_entry("get_shortcut_service_status", [](AppHandle& app) { return ok_string(sc::get_shortcut_service_status(app)); }));
  // dump() throws when a string in the list is not valid UTF-8; the call is then answered with a
  // rejection, as for any handler that throws.
  out.push_back(sync_entry("get_desktop_shortcuts", [](AppHandle& app) {
    return ok_json(nlohmann::json(sc::get_desktop_shortcuts(app)).dump());
  }));
  // The stop command is not the only way out of a recording: on_window_event also calls
  // recording_window_closed when a window is asked to close or its page is gone.
  out.push_back(sync_entry<std::string>("start_tilvo_keys_recording", [](AppHandle& app, std::string binding_id) {
    return done(sc::tilvo_keys::start_tilvo_keys_recording(app, binding_id));
  }));
  out.push_back(sync_entry("stop_tilvo_keys_recording",
                           [](AppHandle& app) { return done(sc::tilvo_keys::stop_tilvo_keys_recording(app)); }));
}

// Bool, string and millisecond settings go through the three helpers above; an enum, float, double
// or optional argument gets its own lambda, because its setter has a different signature. All but
// the last entry run on the delivering thread, so a slow setter here holds that thread up.
void add_value_setters(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry<settings::ShortcutActivation>(
      "change_shortcut_activation_setting",
      [](AppHandle& app, settings::ShortcutActivation a) { return done(sc::change_shortcut_activation_setting(app, a)); }));
  out.push_back(ms_setter("change_hold_threshold_ms_setting", sc::change_hold_threshold_ms_setting));
  out.push_back(boolean_setter("change_audio_feedback_setting", sc::change_audio_feedback_setting));
  out.push_back(sync_entry<float>("change_audio_feedback_volume_setting", [](AppHandle& app, float volume) {
    return done(sc::change_audio_feedback_volume_setting(app, volume));
  }));
  out.push_back(text_setter("change_sound_theme_setting", sc::change_sound_theme_setting));
  out.push_back(text_setter("change_theme_setting", sc::change_theme_setting));
  out.push_back(boolean_setter("change_start_hidden_setting", sc::change_start_hidden_setting));
  out.push_back(boolean_setter("change_autostart_setting", sc::change_autostart_setting));
  out.push_back(boolean_setter("change_translate_to_english_setting", sc::change_translate_to_english_setting));
  out.push_back(text_setter("change_selected_language_setting", sc::change_selected_language_setting));
  out.push_back(text_setter("change_overlay_position_setting", sc::change_overlay_position_setting));
  out.push_back(text_setter("change_overlay_style_setting", sc::change_overlay_style_setting));
  out.push_back(boolean_setter("change_debug_mode_setting", sc::change_debug_mode_setting));
  // The value stays a double all the way: a detour through float would turn a threshold of 0.1
  // into about 0.1000000015.
  out.push_back(sync_entry<double>("change_word_correction_threshold_setting", [](AppHandle& app, double threshold) {
    return done(sc::change_word_correction_threshold_setting(app, threshold));
  }));
  out.push_back(ms_setter("change_extra_recording_buffer_setting", sc::change_extra_recording_buffer_setting));
  out.push_back(ms_setter("change_paste_delay_ms_setting", sc::change_paste_delay_ms_setting));
  out.push_back(ms_setter("change_paste_delay_after_ms_setting", sc::change_paste_delay_after_ms_setting));
  out.push_back(boolean_setter("change_reliable_paste_setting", sc::change_reliable_paste_setting));
  out.push_back(text_setter("change_paste_method_setting", sc::change_paste_method_setting));
  out.push_back(sync_entry("get_available_typing_tools",
                           [](AppHandle&) { return ok_json(commands::json_string_list(sc::get_available_typing_tools())); }));
  out.push_back(text_setter("change_typing_tool_setting", sc::change_typing_tool_setting));
  // An absent path arrives as an empty optional, which the setter can tell from an empty string;
  // text_setter has no way to carry that difference.
  out.push_back(sync_entry<std::optional<std::string>>(
      "change_external_script_path_setting",
      [](AppHandle& app, std::optional<std::string> path) { return done(sc::change_external_script_path_setting(app, path)); }));
  out.push_back(text_setter("change_clipboard_handling_setting", sc::change_clipboard_handling_setting));
  out.push_back(boolean_setter("change_auto_submit_setting", sc::change_auto_submit_setting));
  out.push_back(text_setter("change_auto_submit_key_setting", sc::change_auto_submit_key_setting));
  out.push_back(boolean_setter("change_post_process_enabled_setting", sc::change_post_process_enabled_setting));
  out.push_back(boolean_setter("change_experimental_enabled_setting", sc::change_experimental_enabled_setting));
  out.push_back(boolean_setter("change_mute_while_recording_setting", sc::change_mute_while_recording_setting));
  out.push_back(boolean_setter("change_append_trailing_space_setting", sc::change_append_trailing_space_setting));
  out.push_back(boolean_setter("change_lazy_stream_close_setting", sc::change_lazy_stream_close_setting));
  out.push_back(boolean_setter("change_vad_enabled_setting", sc::change_vad_enabled_setting));
  out.push_back(boolean_setter("change_filler_word_removal_enabled_setting", sc::change_filler_word_removal_enabled_setting));
  out.push_back(sync_entry<settings::ChineseScript>(
      "change_chinese_script_setting",
      [](AppHandle& app, settings::ChineseScript script) { return done(sc::change_chinese_script_setting(app, script)); }));
  out.push_back(text_setter("change_app_language_setting", sc::change_app_language_setting));
  out.push_back(boolean_setter("change_update_checks_setting", sc::change_update_checks_setting));
  out.push_back(text_setter("change_whats_new_last_seen_version_setting", sc::change_whats_new_last_seen_version_setting));
  out.push_back(boolean_setter("change_show_tray_icon_setting", sc::change_show_tray_icon_setting));
  // The detector switch may close and reopen the microphone: device work for the blocking pool.
  out.push_back(async_entry<settings::VadBackend>("change_vad_backend_setting", [](AppHandle& app, settings::VadBackend backend) {
    // Two kinds of failure can come back. If the setter refuses, done() builds the rejection
    // inside the work and it passes through as it is; if the pool delivers no result, device_work
    // answers "audio task join failed" with the cause.
    return device_work(app, [&app, backend] { return done(sc::change_vad_backend_setting(app, backend)); });
  }));
}

void add_post_processing_commands(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry<std::string, std::string>(
      "change_post_process_base_url_setting", [](AppHandle& app, std::string provider_id, std::string base_url) {
        return done(sc::change_post_process_base_url_setting(app, provider_id, base_url));
      }));
  out.push_back(sync_entry<std::string, std::string>(
      "change_post_process_api_key_setting", [](AppHandle& app, std::string provider_id, std::string api_key) {
        return done(sc::change_post_process_api_key_setting(app, provider_id, api_key));
      }));
  out.push_back(sync_entry<std::string, std::string>(
      "change_post_process_model_setting", [](AppHandle& app, std::string provider_id, std::string model) {
        return done(sc::change_post_process_model_setting(app, provider_id, model));
      }));
  out.push_back(text_setter("set_post_process_provider", sc::set_post_process_provider));
  // Being asynchronous, the fetch does not hold the delivering thread. It runs directly in the
  // runtime's task, without the step to the blocking pool that device_work makes, and a failed
  // fetch is answered with its own error text.
  out.push_back(async_entry<std::string>("fetch_post_process_models", [](AppHandle& app, std::string provider_id) {
    auto models = llm_client::fetch_post_process_models(app, provider_id);
    if (!models) return rejected(models.error());
    return ok_json(commands::json_string_list(*models));
  }));
  // The caller gives only a name and a text, so the added prompt is sent back in serialized form
  // instead of the null that a plain setter answers; the update command below asks for an id.
  out.push_back(sync_entry<std::string, std::string>(
      "add_post_process_prompt", [](AppHandle& app, std::string name, std::string prompt) {
        auto added = sc::add_post_process_prompt(app, name, prompt);
        if (!added) return rejected(added.error());
        return ok_json(added->serialize());
      }));
  out.push_back(sync_entry<std::string, std::string, std::string>(
      "update_post_process_prompt", [](AppHandle& app, std::string id, std::string name, std::string prompt) {
        return done(sc::update_post_process_prompt(app, id, name, prompt));
      }));
  out.push_back(text_setter("delete_post_process_prompt", sc::delete_post_process_prompt));
  out.push_back(text_setter("set_post_process_selected_prompt", sc::set_post_process_selected_prompt));
  // The word list arrives whole, as do the replacements and snippets below; no entry here adds or
  // removes a single item. An empty vector goes to the setter like any other list.
  out.push_back(sync_entry<std::vector<std::string>>(
      "update_custom_words",
      [](AppHandle& app, std::vector<std::string> words) { return done(sc::update_custom_words(app, words)); }));
  out.push_back(sync_entry<std::vector<settings::WordReplacement>>(
      "update_word_replacements", [](AppHandle& app, std::vector<settings::WordReplacement> replacements) {
        return done(sc::update_word_replacements(app, replacements));
      }));
  out.push_back(sync_entry<std::vector<settings::Snippet>>(
      "update_snippets",
      [](AppHandle& app, std::vector<settings::Snippet> snippets) { return done(sc::update_snippets(app, snippets)); }));
}

void add_engine_commands(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry<settings::TranscribeAcceleratorSetting>(
      "change_transcribe_accelerator_setting", [](AppHandle& app, settings::TranscribeAcceleratorSetting accelerator) {
        return done(tr::change_transcribe_accelerator_setting(app, accelerator));
      }));
  out.push_back(sync_entry<settings::OrtAcceleratorSetting>(
      "change_ort_accelerator_setting", [](AppHandle& app, settings::OrtAcceleratorSetting accelerator) {
        return done(tr::change_ort_accelerator_setting(app, accelerator));
      }));
  out.push_back(sync_entry<std::optional<std::string>>(
      "change_transcribe_gpu_device",
      [](AppHandle& app, std::optional<std::string> device) { return done(tr::change_transcribe_gpu_device(app, device)); }));
  // The first call lists the GPU devices through the native engine: blocking-pool work.
  out.push_back(async_entry("get_available_accelerators", [](AppHandle& app) {
    // An error returned by the listing itself reaches the caller unchanged through json_or_error.
    // The fixed text covers only a failure of the pool: if that reports "X", the caller reads
    // "get_available_accelerators panicked" and the log reads "get_available_accelerators
    // panicked: X".
    return pool_work_or_fail(
        app, [&app] { return json_or_error(commands::models::get_available_accelerators(app)); },
        "get_available_accelerators panicked");
  }));
}

void add_text_delivery_and_window_commands(std::vector<CommandEntry>& out) {
  out.push_back(sync_entry("get_secure_input_status",
                           [](AppHandle&) { return ok_json(secure_input::to_json(secure_input::get_secure_input_status())); }));
  out.push_back(async_entry<std::optional<std::uint32_t>>(
      "run_keyboard_diagnostic", [](AppHandle&, std::optional<std::uint32_t> duration_secs) {
        // An absent duration stays absent while the number is widened from 32 to 64 bits: a call
        // with 10 passes 10, an explicit 0 passes a present 0, and a call without a value passes
        // an empty optional.
        std::optional<std::uint64_t> secs;
        if (duration_secs) secs = *duration_secs;
        auto report = secure_input::run_keyboard_diagnostic(secs);
        // get_if gives a null pointer when the variant holds something other than text, where
        // std::get would throw, so that case goes on to the fixed refusal below.
        if (auto* error = std::get_if<std::string>(&report)) return rejected(*error);
        // No platform here produces a report; the variant keeps the shape of one that does.
        return rejected(secure_input::kDiagnosticUnsupported);
      }));
  // This control and the four after it answer null once the call returns; that says nothing about
  // how the action itself ends.
  out.push_back(sync_entry("trigger_update_check", [](AppHandle& app) {
    signal_handle::trigger_update_check(app);
    return ok_null();
  }));
  out.push_back(sync_entry("show_main_window_command", [](AppHandle& app) {
    signal_handle::show_main_window(app);
    return ok_null();
  }));
  out.push_back(sync_entry("cancel_operation", [](AppHandle& app) {
    signal_handle::cancel_operation(app);
    return ok_null();
  }));
  out.push_back(sync_entry("quit_application", [](AppHandle& app) {
    signal_handle::quit_application(app);
    return ok_null();
  }));
  out.push_back(sync_entry("finish_recording", [](AppHandle& app) {
    signal_handle::finish_recording(app);
    return ok_null();
  }));
}

}  // namespace

// The helpers append to one vector, in any order. A name pushed twice keeps the table from being
// built: the first entry uses up the declaration, so the second finds none and CommandTable
// throws.
std::vector<CommandEntry> settings_entries() {
  std::vector<CommandEntry> out;
  add_binding_commands(out);
  add_value_setters(out);
  add_post_processing_commands(out);
  add_engine_commands(out);
  add_text_delivery_and_window_commands(out);
  return out;
}

}  // namespace orvak::app::dispatch
