/*
 * Registers named front-end commands for shortcut bindings, settings and editable lists with the
 * application's shell. Each registration goes through one helper that parses the invocation's JSON
 * into arguments and hands them to a body; thin wrappers on top cover the common argument shapes,
 * such as a bool, a number, an enum or a provider with a value. The bodies hold no settings logic:
 * they unpack arguments, call a function declared elsewhere and turn its status or value into a
 * command result. Control runs on the calling thread, except for the voice detector change, which
 * gets a thread that the caller waits for.
 */
#include "shortcut/commands.h"

#include <pthread.h>

#include <exception>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "commands/args.h"
#include "log/log.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shortcut/settings_commands.h"
#include "shortcut/shortcut.h"
#include "shortcut/tilvo_keys_backend.h"

namespace orvak::shortcut {
namespace {

using commands::answer;
using commands::Args;
using shell::AppHandle;
using shell::CommandResult;

using Body = std::function<CommandResult(const Args&)>;

// Common path of every command here. The lambda owns its copy of the name and the moved body
// because it is called long after this function has returned. The parsed arguments live only for
// one call, so a body must not keep references into them.
void add(AppHandle& app, const std::string& name, Body body) {
  app.register_command(name, [name, body = std::move(body)](const std::string& args_json) {
    auto args = Args::parse(name, args_json);
    if (!args) return CommandResult::failure(args.error());
    return body(*args);
  });
}

// Turns the argument's text into an enum by its position in EnumTraits<E>::written. The cast is
// right only while the enumerators are numbered from 0 in the same order as that table: text
// matching the second entry gives index 1 and so the enumerator with value 1. Text that one_of
// refuses comes back as an error and never reaches a setting.
template <class E>
Result<E> strict_enum(const Args& args, std::string_view key) {
  const auto& names = settings::EnumTraits<E>::written;
  auto index = args.one_of(key, std::span<const std::string_view>(names.data(), names.size()));
  if (!index) return fail(index.error());
  return static_cast<E>(*index);
}

// One command per argument kind: read the argument, run the body, answer null or the error.
void with_bool(AppHandle& app, const std::string& name, Status (*fn)(AppHandle&, bool)) {
  // The argument name is fixed, so every command registered through this wrapper expects its value
  // under "enabled". The app is captured by reference and must outlive the registered command; the
  // function pointer is copied.
  add(app, name, [&app, fn](const Args& a) {
    auto v = a.boolean("enabled");
    return v ? answer(fn(app, *v)) : CommandResult::failure(v.error());
  });
}
// The value is always read from "ms", whatever the setting is called, so the hold threshold, the
// recording buffer and the paste delays share one argument name. No range is checked at this
// level; the number goes to the setting function as it was read.
void with_u64(AppHandle& app, const std::string& name, Status (*fn)(AppHandle&, std::uint64_t)) {
  add(app, name, [&app, fn](const Args& a) {
    auto v = a.u64("ms");
    return v ? answer(fn(app, *v)) : CommandResult::failure(v.error());
  });
}
void with_number(AppHandle& app, const std::string& name, const std::string& key, Status (*fn)(AppHandle&, double)) {
  // The key is captured by copy. Callers pass literals such as "volume", which become temporary
  // strings that are gone once the registration ends, so a captured reference would dangle by the
  // first call.
  add(app, name, [&app, fn, key](const Args& a) {
    auto v = a.number(key);
    return v ? answer(fn(app, *v)) : CommandResult::failure(v.error());
  });
}
void with_string(AppHandle& app, const std::string& name, const std::string& key,
                 Status (*fn)(AppHandle&, const std::string&)) {
  add(app, name, [&app, fn, key](const Args& a) {
    auto v = a.string(key);
    return v ? answer(fn(app, *v)) : CommandResult::failure(v.error());
  });
}
// Differs from with_string in that the text is matched against the enum's written names first, so
// the setting function receives a typed value and needs no check for unknown text.
template <class E>
void with_enum(AppHandle& app, const std::string& name, const std::string& key, Status (*fn)(AppHandle&, E)) {
  add(app, name, [&app, fn, key](const Args& a) {
    auto v = strict_enum<E>(a, key);
    return v ? answer(fn(app, *v)) : CommandResult::failure(v.error());
  });
}
void with_provider(AppHandle& app, const std::string& name, const std::string& key,
                   Status (*fn)(AppHandle&, const std::string&, const std::string&)) {
  add(app, name, [&app, fn, key](const Args& a) {
    // The values come back in the order of the requested names: index 0 is the provider id and
    // index 1 the value under the key. The setting functions take two strings in that same order,
    // so swapping them would still compile.
    auto v = a.strings({"providerId", key});
    return v ? answer(fn(app, (*v)[0], (*v)[1])) : CommandResult::failure(v.error());
  });
}
// The arguments are ignored, but the call still goes through add, so a payload that Args::parse
// rejects fails the command before fn runs.
void without_args(AppHandle& app, const std::string& name, std::function<CommandResult()> fn) {
  add(app, name, [fn = std::move(fn)](const Args&) { return fn(); });
}

CommandResult binding_answer(const Result<BindingResponse>& response) {
  if (!response) return CommandResult::failure(response.error());
  return CommandResult::success(response->to_json());
}

// The detector switch may reopen the microphone: it runs on a thread of its own, and a job that
// ends abnormally is reported instead of taking the command handler down.
CommandResult run_vad_backend_change(AppHandle& app, settings::VadBackend backend) {
  // Stays empty if the change threw. That keeps two failures apart: a change that returned an
  // error has a status holding it, while one that threw has only the text in crash.
  std::optional<Status> status;
  std::string crash;
  // The lambda may capture locals by reference only because join below waits for it before they go
  // out of scope. The exceptions are caught inside the thread because one leaving a thread's
  // function would end the whole process.
  std::thread job([&] {
    pthread_setname_np(pthread_self(), "vad-backend");
    try {
      status = change_vad_backend_setting(app, backend);
    } catch (const std::exception& e) {
      crash = e.what();
    } catch (...) {
      crash = "unknown failure";
    }
  });
  // The command blocks here until the change has finished, so the front end's answer reflects the
  // real outcome. After the join, status and crash can be read without a lock.
  job.join();
  if (!status) return CommandResult::failure(fmt::format("audio task join failed: {}", crash));
  return answer(*status);
}

// Commands that change key bindings or the machinery behind them. Those that change a binding or
// the implementation answer with a JSON object from the response, while suspend, resume and
// initialize return nothing to report and answer the JSON literal null.
void register_binding_commands(AppHandle& app) {
  add(app, "change_binding", [&app](const Args& a) {
    auto v = a.strings({"id", "binding"});
    return v ? binding_answer(change_binding(app, (*v)[0], (*v)[1])) : CommandResult::failure(v.error());
  });
  add(app, "reset_binding", [&app](const Args& a) {
    auto id = a.string("id");
    return id ? binding_answer(reset_binding(app, *id)) : CommandResult::failure(id.error());
  });
  without_args(app, "suspend_all_bindings", [&app] {
    suspend_all_bindings(app);
    return CommandResult::success("null");
  });
  without_args(app, "resume_all_bindings", [&app] {
    resume_all_bindings(app);
    return CommandResult::success("null");
  });
  without_args(app, "get_keyboard_implementation",
               [&app] { return CommandResult::success(commands::json_string(get_keyboard_implementation(app))); });
  without_args(app, "initialize_shortcuts", [&app] {
    initialize_shortcuts(app);
    return CommandResult::success("null");
  });
  add(app, "change_keyboard_implementation_setting", [&app](const Args& a) {
    // Read as plain text rather than through strict_enum, so an unknown implementation name is not
    // stopped here and has to be dealt with by change_keyboard_implementation_setting.
    auto implementation = a.string("implementation");
    if (!implementation) return CommandResult::failure(implementation.error());
    auto changed = change_keyboard_implementation_setting(app, *implementation);
    return changed ? CommandResult::success(changed->to_json()) : CommandResult::failure(changed.error());
  });
  add(app, "start_tilvo_keys_recording", [&app](const Args& a) {
    auto id = a.string("bindingId");
    return id ? answer(tilvo_keys::start_tilvo_keys_recording(app, *id)) : CommandResult::failure(id.error());
  });
  without_args(app, "stop_tilvo_keys_recording", [&app] { return answer(tilvo_keys::stop_tilvo_keys_recording(app)); });
}

// One registration per setting; the wrapper chosen decides which argument name and type the front
// end must send. Settings registered with with_string pass their text on unchecked, even where
// only a few words make sense, so their setting functions see unknown values too.
void register_settings_commands(AppHandle& app) {
  with_enum<settings::ShortcutActivation>(app, "change_shortcut_activation_setting", "activation",
                                          change_shortcut_activation_setting);
  with_u64(app, "change_hold_threshold_ms_setting", change_hold_threshold_ms_setting);
  with_bool(app, "change_audio_feedback_setting", change_audio_feedback_setting);
  with_number(app, "change_audio_feedback_volume_setting", "volume", change_audio_feedback_volume_setting);
  with_string(app, "change_sound_theme_setting", "theme", change_sound_theme_setting);
  with_string(app, "change_theme_setting", "theme", change_theme_setting);
  with_bool(app, "change_start_hidden_setting", change_start_hidden_setting);
  with_bool(app, "change_autostart_setting", change_autostart_setting);
  with_bool(app, "change_translate_to_english_setting", change_translate_to_english_setting);
  with_string(app, "change_selected_language_setting", "language", change_selected_language_setting);
  with_string(app, "change_overlay_position_setting", "position", change_overlay_position_setting);
  with_string(app, "change_overlay_style_setting", "style", change_overlay_style_setting);
  with_bool(app, "change_debug_mode_setting", change_debug_mode_setting);
  with_number(app, "change_word_correction_threshold_setting", "threshold", change_word_correction_threshold_setting);
  with_u64(app, "change_extra_recording_buffer_setting", change_extra_recording_buffer_setting);
  with_u64(app, "change_paste_delay_ms_setting", change_paste_delay_ms_setting);
  with_u64(app, "change_paste_delay_after_ms_setting", change_paste_delay_after_ms_setting);
  with_bool(app, "change_reliable_paste_setting", change_reliable_paste_setting);
  with_string(app, "change_paste_method_setting", "method", change_paste_method_setting);
  without_args(app, "get_available_typing_tools",
               [] { return CommandResult::success(commands::json_string_list(get_available_typing_tools())); });
  with_string(app, "change_typing_tool_setting", "tool", change_typing_tool_setting);
  add(app, "change_external_script_path_setting", [&app](const Args& a) {
    // The test on path asks whether the argument could be read, not whether a path was given. A
    // missing path can therefore still reach the setting function as a value of its own.
    auto path = a.optional_string("path");
    return path ? answer(change_external_script_path_setting(app, *path)) : CommandResult::failure(path.error());
  });
  with_string(app, "change_clipboard_handling_setting", "handling", change_clipboard_handling_setting);
  with_bool(app, "change_auto_submit_setting", change_auto_submit_setting);
  with_string(app, "change_auto_submit_key_setting", "key", change_auto_submit_key_setting);
  with_bool(app, "change_post_process_enabled_setting", change_post_process_enabled_setting);
  with_bool(app, "change_experimental_enabled_setting", change_experimental_enabled_setting);
  with_provider(app, "change_post_process_base_url_setting", "baseUrl", change_post_process_base_url_setting);
  with_provider(app, "change_post_process_api_key_setting", "apiKey", change_post_process_api_key_setting);
  with_provider(app, "change_post_process_model_setting", "model", change_post_process_model_setting);
  with_string(app, "set_post_process_provider", "providerId", set_post_process_provider);

  with_bool(app, "change_mute_while_recording_setting", change_mute_while_recording_setting);
  with_bool(app, "change_append_trailing_space_setting", change_append_trailing_space_setting);
  with_bool(app, "change_lazy_stream_close_setting", change_lazy_stream_close_setting);
  with_bool(app, "change_vad_enabled_setting", change_vad_enabled_setting);
  with_bool(app, "change_filler_word_removal_enabled_setting", change_filler_word_removal_enabled_setting);
  with_enum<settings::ChineseScript>(app, "change_chinese_script_setting", "script", change_chinese_script_setting);
  with_string(app, "change_app_language_setting", "language", change_app_language_setting);
  with_bool(app, "change_update_checks_setting", change_update_checks_setting);
  with_string(app, "change_whats_new_last_seen_version_setting", "version", change_whats_new_last_seen_version_setting);
  with_bool(app, "change_show_tray_icon_setting", change_show_tray_icon_setting);
  // Not registered through with_enum, because that would run the change directly on the calling
  // thread. The name is still checked first, so no thread is started for an unknown backend.
  add(app, "change_vad_backend_setting", [&app](const Args& a) {
    auto backend = strict_enum<settings::VadBackend>(a, "backend");
    return backend ? run_vad_backend_change(app, *backend) : CommandResult::failure(backend.error());
  });
}

// Commands for the user's prompts, words, replacements and snippets. The last three take the whole
// list in each call rather than a single edit.
void register_list_commands(AppHandle& app) {
  add(app, "add_post_process_prompt", [&app](const Args& a) {
    auto v = a.strings({"name", "prompt"});
    if (!v) return CommandResult::failure(v.error());
    // Answers with the stored prompt instead of null, so the caller gets the entry that was
    // created and not just a success.
    auto added = add_post_process_prompt(app, (*v)[0], (*v)[1]);
    return added ? CommandResult::success(added->serialize()) : CommandResult::failure(added.error());
  });
  add(app, "update_post_process_prompt", [&app](const Args& a) {
    auto v = a.strings({"id", "name", "prompt"});
    return v ? answer(update_post_process_prompt(app, (*v)[0], (*v)[1], (*v)[2])) : CommandResult::failure(v.error());
  });
  with_string(app, "delete_post_process_prompt", "id", delete_post_process_prompt);
  with_string(app, "set_post_process_selected_prompt", "id", set_post_process_selected_prompt);
  add(app, "update_custom_words", [&app](const Args& a) {
    auto words = a.string_list("words");
    return words ? answer(update_custom_words(app, *words)) : CommandResult::failure(words.error());
  });
  add(app, "update_word_replacements", [&app](const Args& a) {
    auto rows = a.records("replacements", {"from", "to"});
    if (!rows) return CommandResult::failure(rows.error());
    std::vector<settings::WordReplacement> list;
    // Each row holds its fields in the order requested above. A record with from "teh" and to
    // "the" arrives as r[0] = "teh" and r[1] = "the". The braces fill WordReplacement by position,
    // so reordering its members would swap the two without a compile error. No rows gives an empty
    // list, which is still passed on.
    for (auto& r : *rows) list.push_back({std::move(r[0]), std::move(r[1])});
    return answer(update_word_replacements(app, list));
  });
  add(app, "update_snippets", [&app](const Args& a) {
    auto rows = a.records("snippets", {"trigger", "expansion"});
    if (!rows) return CommandResult::failure(rows.error());
    std::vector<settings::Snippet> list;
    // Filled by position as well: the trigger comes first, then the expansion. The strings can be
    // moved out because rows is local and is not read again.
    for (auto& r : *rows) list.push_back({std::move(r[0]), std::move(r[1])});
    return answer(update_snippets(app, list));
  });
}

}  // namespace

// Call it with an app that outlives its commands: the registered lambdas keep a reference to it,
// not a copy.
void register_shortcut_commands(AppHandle& app) {
  register_binding_commands(app);
  register_settings_commands(app);
  register_list_commands(app);
}

}  // namespace orvak::shortcut
