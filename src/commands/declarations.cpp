// The command declarations, in registry order: the settings, shortcut and text-processing
// commands (first run), the notetaker and notes commands, the second settings run, then the
// assistant, model, audio, transcription and history commands with the general application
// commands among them.

#include <stdexcept>

#include "commands/binding_types.h"
#include "commands/bindings.h"
#include "settings/settings.h"

namespace orvak::commands::bindings {
namespace {

namespace t = types;
namespace s = settings;
using settings::TypeExpr;
using settings::TypeRegistry;
using namespace settings::describe;

// The result half of a declaration, form and type together, so that one value can be handed to
// many commands. Declarer::add splits it again into the form and result fields of
// CommandDeclaration.
struct DeclaredResult {
  ResultForm form;
  TypeExpr type;
};

// Builds type expressions and collects command declarations in the order of the sync and async
// calls. It is made on a registry, passed through the run functions below, and emptied once by
// take().
class Declarer {
public:
  // The registry is borrowed, not copied: it must outlive the Declarer, and the types described
  // through it stay in the caller's registry after the Declarer is gone.
  explicit Declarer(TypeRegistry& r) : r_(r) {}

  TypeExpr str() const { return primitive("string"); }
  TypeExpr boolean() const { return primitive("bool"); }
  // The width is passed on as the primitive's name, for example "u64" or "f32". It is not checked
  // here, so a misspelt width would still compile and reach the export.
  TypeExpr num(const char* width) const { return primitive(width); }
  // Goes through type_definition<T>, so asking for a reference is also what gets T described in
  // the registry. The method can be const because r_ is a reference: the registry may change while
  // the Declarer itself does not.
  template <class T>
  TypeExpr ref() const {
    return reference(settings::type_definition<T>(r_));
  }

  // The empty TypeExpr only fills the slot. result_json does not read the type when the form is
  // absent.
  DeclaredResult nothing() const { return {ResultForm::absent, TypeExpr{}}; }
  DeclaredResult plain(TypeExpr t) const { return {ResultForm::plain, std::move(t)}; }
  DeclaredResult fallible(TypeExpr t) const { return {ResultForm::value_or_error, std::move(t)}; }
  // For commands that either succeed with no value or reject. It is exported with "ok" as "unit"
  // and "error" as "string", which differs from nothing(), where the page is told of no rejection
  // at all.
  DeclaredResult fallible_unit() const { return {ResultForm::value_or_error, unit()}; }

  // The flag only records how the command is declared; nothing is run here. Name and doc must not
  // be null, because std::string is built from both. An omitted doc becomes an empty text.
  void sync(const char* name, std::vector<Argument> args, DeclaredResult result, const char* doc = "") {
    add(false, name, std::move(args), std::move(result), doc);
  }
  void async(const char* name, std::vector<Argument> args, DeclaredResult result, const char* doc = "") {
    add(true, name, std::move(args), std::move(result), doc);
  }
  // Moves the list out, so call it last: declarations collected so far leave with the result and
  // are no longer held here.
  std::vector<CommandDeclaration> take() { return std::move(out_); }

private:
  void add(bool asynchronous, const char* name, std::vector<Argument> args, DeclaredResult result, const char* doc) {
    // The initialiser is positional and must follow the field order of CommandDeclaration:
    // asynchronous, name, arguments, form, result, doc.
    out_.push_back(CommandDeclaration{asynchronous, name, std::move(args), result.form, std::move(result.type), doc});
  }
  TypeRegistry& r_;
  std::vector<CommandDeclaration> out_;
};

// Each call appends one command, so the order of the lines is the order in the export. S, B and ok
// are built once and copied into each declaration that uses them.
void settings_first_run(Declarer& d) {
  auto S = d.str();
  auto B = d.boolean();
  auto ok = d.fallible_unit();
  d.sync("change_binding", {{"id", S}, {"binding", S}}, d.fallible(d.ref<t::BindingResponse>()));
  d.sync("reset_binding", {{"id", S}}, d.fallible(d.ref<t::BindingResponse>()));
  // Activation is declared as a named type, so the front end learns its shape. Settings passed as
  // S, such as the theme or the paste method, are described only as strings, and the declaration
  // says nothing about which texts are accepted.
  d.sync("change_shortcut_activation_setting", {{"activation", d.ref<s::ShortcutActivation>()}}, ok);
  d.sync("change_hold_threshold_ms_setting", {{"ms", d.num("u64")}}, ok);
  d.sync("change_audio_feedback_setting", {{"enabled", B}}, ok);
  d.sync("change_audio_feedback_volume_setting", {{"volume", d.num("f32")}}, ok);
  d.sync("change_sound_theme_setting", {{"theme", S}}, ok);
  d.sync("change_theme_setting", {{"theme", S}}, ok);
  d.sync("change_start_hidden_setting", {{"enabled", B}}, ok);
  d.sync("change_autostart_setting", {{"enabled", B}}, ok);
  d.sync("change_translate_to_english_setting", {{"enabled", B}}, ok);
  d.sync("change_selected_language_setting", {{"language", S}}, ok);
  d.sync("change_overlay_position_setting", {{"position", S}}, ok);
  d.sync("change_overlay_style_setting", {{"style", S}}, ok);
  d.sync("change_debug_mode_setting", {{"enabled", B}}, ok);
  d.sync("change_word_correction_threshold_setting", {{"threshold", d.num("f64")}}, ok);
  d.sync("change_extra_recording_buffer_setting", {{"ms", d.num("u64")}}, ok);
  d.sync("change_paste_delay_ms_setting", {{"ms", d.num("u64")}}, ok);
  d.sync("change_paste_delay_after_ms_setting", {{"ms", d.num("u64")}}, ok);
  d.sync("change_reliable_paste_setting", {{"enabled", B}}, ok);
  d.sync("change_paste_method_setting", {{"method", S}}, ok);
  // A plain result: the page gets a list of strings, and no rejection is declared for it to
  // handle.
  d.sync("get_available_typing_tools", {}, d.plain(list(S)));
  d.sync("change_typing_tool_setting", {{"tool", S}}, ok);
  // Nullable lets the page send null as well as a text. The arguments declared as plain S do not
  // offer null.
  d.sync("change_external_script_path_setting", {{"path", nullable(S)}}, ok);
  d.sync("change_clipboard_handling_setting", {{"handling", S}}, ok);
  d.sync("change_auto_submit_setting", {{"enabled", B}}, ok);
  d.sync("change_auto_submit_key_setting", {{"key", S}}, ok);
  d.sync("change_post_process_enabled_setting", {{"enabled", B}}, ok);
  d.sync("change_experimental_enabled_setting", {{"enabled", B}}, ok);
  // Argument names stay in snake case here; the export adds the key the page sends. provider_id is
  // exported with the key providerId, and base_url with baseUrl.
  d.sync("change_post_process_base_url_setting", {{"provider_id", S}, {"base_url", S}}, ok);
  d.sync("change_post_process_api_key_setting", {{"provider_id", S}, {"api_key", S}}, ok);
  d.sync("change_post_process_model_setting", {{"provider_id", S}, {"model", S}}, ok);
  d.sync("set_post_process_provider", {{"provider_id", S}}, ok);
  d.async("fetch_post_process_models", {{"provider_id", S}}, d.fallible(list(S)));
  // Adding answers with the whole prompt record, including whatever the back end filled in.
  // Updating answers with no value and takes id, name and prompt, none of them nullable, so the
  // page sends both texts even when only one has changed.
  d.sync("add_post_process_prompt", {{"name", S}, {"prompt", S}}, d.fallible(d.ref<s::LLMPrompt>()));
  d.sync("update_post_process_prompt", {{"id", S}, {"name", S}, {"prompt", S}}, ok);
  d.sync("delete_post_process_prompt", {{"id", S}}, ok);
  d.sync("set_post_process_selected_prompt", {{"id", S}}, ok);
  d.sync("update_custom_words", {{"words", list(S)}}, ok);
  // Doc texts are exported exactly as written, with their leading space and line breaks.
  // Neighbouring literals are joined with nothing between them, so a space at a split has to stand
  // inside one of the two.
  d.sync("update_word_replacements", {{"replacements", list(d.ref<s::WordReplacement>())}}, ok,
         " Save the personal dictionary (Orvak). Rules are trimmed, rules without a\n \"from\" phrase are dropped, "
         "over-long phrases are rejected, and a repeated\n \"from\" phrase keeps its last definition.");
  d.sync("update_snippets", {{"snippets", list(d.ref<s::Snippet>())}}, ok,
         " Save the spoken snippets (Orvak). Triggers are tidied, snippets without a\n trigger or an expansion are "
         "dropped, over-long ones are rejected, and a\n repeated trigger keeps its last definition.");
}

// Works like the run before it, with one more shared result: none is for commands that answer null
// and declare no error.
void notetaker_run(Declarer& d) {
  auto S = d.str();
  auto B = d.boolean();
  auto ok = d.fallible_unit();
  auto none = d.nothing();
  d.sync("notetaker_get_settings", {}, d.plain(d.ref<t::NotetakerSettings>()));
  d.sync("notetaker_save_settings", {{"settings", d.ref<t::NotetakerSettings>()}}, ok);
  d.sync("notetaker_status", {}, d.plain(d.ref<t::NotetakerStatus>()));
  // A null title is allowed. On success the command answers with a string, as do the two other
  // start commands below.
  d.sync("notetaker_start", {{"title", nullable(S)}}, d.fallible(S));
  d.sync("notetaker_join_and_start", {{"event_id", S}, {"join", B}}, d.fallible(S),
         " Start recording for a calendar meeting and open its video link.");
  d.sync("notetaker_start_detected", {}, d.fallible(S),
         " \"Start Notetaker\" on the \"Meeting detected\" popup: the same start as the\n popup's \"Start notes\", named "
         "after the calendar meeting going on now, if any.");
  d.sync("notetaker_stop", {}, d.fallible(S));
  d.sync("notetaker_keep_recording", {}, none);
  d.sync("notetaker_pause", {}, d.plain(B));
  d.sync("notetaker_resume", {}, d.plain(B));
  // This command has no notetaker prefix but stands here because the position in the list is part
  // of the registry order.
  d.sync("perf_snapshot", {}, d.plain(d.ref<t::PerfSnapshot>()));
  d.sync("notetaker_list", {{"query", nullable(S)}}, d.fallible(list(d.ref<t::MeetingSummary>())));
  // The page has three outcomes to handle: a meeting detail, null, or a rejection with an error
  // text. In type_text the success type reads "nullable<MeetingDetail>".
  d.sync("notetaker_get", {{"id", S}}, d.fallible(nullable(d.ref<t::MeetingDetail>())));
  d.sync("notetaker_delete", {{"id", S}}, ok);
  d.sync("notetaker_retranscribe", {{"id", S}}, ok, " Transcribe a failed note again from its recording.");
  d.sync("notetaker_rename", {{"id", S}, {"title", S}}, ok);
  d.async("notetaker_summarize", {{"id", S}}, d.fallible(S));
  d.sync("notetaker_summary_available", {}, d.plain(B));
  // Both calendar commands answer with the same list type, but only the refresh is declared
  // asynchronous. Neither can reject according to its declaration; link failures have their own
  // command just below.
  d.sync("notetaker_upcoming", {}, d.plain(list(d.ref<t::CalendarEvent>())));
  d.async("notetaker_refresh_calendar", {}, d.plain(list(d.ref<t::CalendarEvent>())));
  d.sync("notetaker_calendar_errors", {}, d.plain(list(d.ref<t::CalendarLinkError>())),
         " Why each calendar link gave nothing in the last refresh (a link fetched\n well has no entry).");
  d.sync("notetaker_popup_data", {}, d.plain(nullable(d.ref<t::PopupPayload>())));
  d.sync("notetaker_dismiss_popup", {}, none);
  d.sync("notetaker_open_main", {{"meeting_id", nullable(S)}}, none,
         " Bring the main window forward on the Notetaker page (optionally a meeting).");
  d.sync("notetaker_live_state", {}, d.plain(d.ref<t::LiveState>()), " The side panel's state and the transcript so far.");
  d.sync("notetaker_show_panel", {}, none, " Open the side panel (Zunth Bar \"Open notes\").");
  d.sync("notetaker_hide_panel", {}, none);
  d.sync("notetaker_toggle_panel", {}, none, " Clicking the Zunth Bar opens the live notes, or puts them away.");
  d.sync("dictation_card_close", {}, none);
  d.sync("dictation_card_fit", {{"height", d.num("f64")}}, none,
         " The page measured itself: grow or shrink to fit, keeping the bottom edge\n on the screen edge.");
  d.sync("overlay_drag_start", {}, none, " The pill was pressed: the next moves are the user's drag.");
  d.sync("dictation_card_text", {}, d.plain(nullable(S)));
  d.sync("overlay_state", {}, d.plain(nullable(d.ref<t::OverlayShown>())),
         " What the pill shows now (`None` while it is hidden), for a page that loads late or again.");
  // Declared plain, so the page is told of no rejection and has only the ImportReport to learn the
  // outcome from. The Wispr import further down answers with the same record but may also reject.
  d.async("notetaker_import", {{"paths", list(S)}}, d.plain(d.ref<t::ImportReport>()));
  // Null and 0 mean different things here: null says the source was not found, 0 says it was found
  // with nothing left to import.
  d.async("notetaker_wispr_pending", {}, d.plain(nullable(d.num("u32"))),
          " Meetings in Wispr Flow not yet imported; `None` = Wispr Flow not found.");
  d.async("notetaker_import_wispr", {}, d.fallible(d.ref<t::ImportReport>()));
  d.sync("notetaker_widget_expand", {{"expanded", B}}, none);
  d.sync("notetaker_data_dir", {}, d.plain(S), " Folder that holds the notes database, settings and any kept audio.");
  d.sync("notetaker_open_data_dir", {}, ok);
  // The filters travel as one NoteQuery record rather than as separate arguments, so a new filter
  // is a field of that type and leaves this declaration alone.
  d.async("notetaker_list_notes", {{"query", d.ref<t::NoteQuery>()}}, d.fallible(d.ref<t::NotePage>()),
          " One page of the notes list (filters, sort, full-text search).");
  d.sync("notetaker_people", {}, d.fallible(list(d.ref<t::Person>())),
         " Everyone in at least one note, for the person filter.");
  d.sync("notetaker_folders", {}, d.fallible(d.ref<t::FolderList>()));
  d.sync("notetaker_create_folder", {{"name", S}}, d.fallible(d.ref<t::Folder>()));
  d.sync("notetaker_rename_folder", {{"id", S}, {"name", S}}, ok);
  d.sync("notetaker_delete_folder", {{"id", S}}, ok);
  // folder_id has to be nullable, since null is how the page takes a note out of its folder. The
  // page sends it as folderId.
  d.sync("notetaker_move_note", {{"id", S}, {"folder_id", nullable(S)}}, ok,
         " Put a note in a folder, or back in no folder with `null`.");
}

// The second block of settings commands is kept apart from the first because the notetaker
// commands stand between them in registry order.
void settings_second_run(Declarer& d) {
  auto S = d.str();
  auto B = d.boolean();
  auto ok = d.fallible_unit();
  auto none = d.nothing();
  d.sync("suspend_all_bindings", {}, ok,
         " Temporarily unregister all bindings while the user is recording a\n shortcut in the UI. This avoids firing "
         "actions while keys are recorded.");
  d.sync("resume_all_bindings", {}, ok, " Re-register all bindings after the user has finished recording.");
  d.sync("change_mute_while_recording_setting", {{"enabled", B}}, ok);
  d.sync("change_append_trailing_space_setting", {{"enabled", B}}, ok);
  d.sync("change_lazy_stream_close_setting", {{"enabled", B}}, ok);
  d.sync("change_vad_enabled_setting", {{"enabled", B}}, ok);
  // Backend, script and accelerator choices in this run are named settings types, so their
  // descriptions reach the export through ref.
  d.async("change_vad_backend_setting", {{"backend", d.ref<s::VadBackend>()}}, ok);
  d.sync("change_filler_word_removal_enabled_setting", {{"enabled", B}}, ok);
  d.sync("change_chinese_script_setting", {{"script", d.ref<s::ChineseScript>()}}, ok);
  d.sync("change_app_language_setting", {{"language", S}}, ok);
  d.sync("change_update_checks_setting", {{"enabled", B}}, ok);
  d.sync("change_show_whats_new_on_update_setting", {{"enabled", B}}, ok);
  d.sync("change_whats_new_last_seen_version_setting", {{"version", S}}, ok);
  // Success carries a record instead of unit, because a switch can reset shortcuts and the page
  // needs to learn the result.
  d.sync("change_keyboard_implementation_setting", {{"implementation", S}},
         d.fallible(d.ref<t::ImplementationChangeResult>()),
         " Change the keyboard implementation with runtime switching.\n This will unregister all shortcuts from the old "
         "implementation,\n validate shortcuts for the new implementation (resetting invalid ones to defaults),\n and "
         "register them with the new implementation.");
  d.sync("get_keyboard_implementation", {}, d.plain(S), " Get the current keyboard implementation");
  d.sync("get_shortcut_service_status", {}, d.plain(S),
         " Who holds the shortcuts in this session: \"x11\", \"wayland_portal\" (the desktop's global-shortcuts\n service)"
         " or \"wayland_unavailable\" (the desktop has none)");
  // Keys and values are both strings, which type_text writes as "map<string,string>". The map's
  // keys are data, so the camel-case rule for argument names does not touch them.
  d.sync("get_desktop_shortcuts", {}, d.plain(map(S, S)),
         " While the desktop's global-shortcuts service holds the shortcuts: what it assigned to each binding\n"
         " id, in its own words (\"\" where it assigned no keys). Empty otherwise.");
  d.sync("change_show_tray_icon_setting", {{"enabled", B}}, ok);
  d.sync("change_transcribe_accelerator_setting", {{"accelerator", d.ref<s::TranscribeAcceleratorSetting>()}}, ok);
  d.sync("change_ort_accelerator_setting", {{"accelerator", d.ref<s::OrtAcceleratorSetting>()}}, ok);
  d.sync("change_transcribe_gpu_device", {{"device", nullable(S)}}, ok);
  d.async("get_available_accelerators", {}, d.plain(d.ref<t::AvailableAccelerators>()),
          " Return which accelerators and GPU devices are available for this build.\n\n First-call cost is dominated "
          "by enumerating GPU devices through the\n murmex.core Metal/Vulkan backend, which loads dynamic libraries "
          "and\n probes hardware. Run it on the blocking pool so the webview thread\n stays responsive \u2014 see also "
          "the startup pre-warm in `lib`.");
  d.sync("start_tilvo_keys_recording", {{"binding_id", S}}, ok, " Start key recording mode");
  d.sync("stop_tilvo_keys_recording", {}, ok, " Stop key recording mode");
  d.sync("get_secure_input_status", {}, d.plain(d.ref<t::SecureInputStatus>()));
  // The duration may be null, so the page can leave the choice to the back end; otherwise it is a
  // u32 count of seconds.
  d.async("run_keyboard_diagnostic", {{"duration_secs", nullable(d.num("u32"))}},
          d.fallible(d.ref<t::KeyboardDiagnosticReport>()));
  d.sync("trigger_update_check", {}, ok);
  d.sync("show_main_window_command", {}, ok);
  d.sync("cancel_operation", {}, none);
  d.sync("quit_application", {}, none,
         " Quit as the tray menu's Quit does (what is being recorded is saved first): the way out\n where the "
         "desktop shows no tray icons.");
  d.sync("finish_recording", {}, none,
         " The \u2713 on the recording pill: stop recording and paste, same as pressing\n the shortcut again. Does "
         "nothing when not recording, so it never starts one.");
}

// This run has no shared none value, so the few commands without an answer call d.nothing() where
// they need it.
void models_audio_history_run(Declarer& d) {
  auto S = d.str();
  auto B = d.boolean();
  auto ok = d.fallible_unit();
  d.sync("claude_connection_status", {}, d.fallible(d.ref<t::ClaudeConnection>()));
  d.sync("connect_claude_desktop", {}, ok,
         " Add (or repoint) the `orvak` entry in Claude Desktop's config, keeping\n everything else in the file. Claude "
         "Desktop reads it on its next start.");
  d.async("reopen_claude_desktop", {}, ok,
          " Quit Claude Desktop (if it is open) and open it again, so it loads Orvak.\n macOS only; elsewhere the user "
          "restarts it.");

  d.sync("is_update_checks_locked", {}, d.plain(B));
  d.sync("get_app_dir_path", {}, d.fallible(S));
  d.sync("get_app_settings", {}, d.fallible(d.ref<s::AppSettings>()));
  d.sync("get_default_settings", {}, d.fallible(d.ref<s::AppSettings>()));
  d.sync("get_log_dir_path", {}, d.fallible(S));
  d.sync("set_log_level", {{"level", d.ref<s::LogLevel>()}}, ok);
  d.sync("open_recordings_folder", {}, ok);
  d.sync("open_log_dir", {}, ok);
  d.sync("open_app_data_dir", {}, ok);
  d.sync("check_apple_intelligence_available", {}, d.plain(B),
         " Check if Apple Intelligence is available on this device.");
  d.sync("initialize_input_simulator", {}, ok,
         " Initialize the shared keyboard and mouse input simulator once the user\n has granted the input permission.");
  d.sync("get_text_delivery_status", {}, d.plain(S),
         " Whether Orvak can type into other applications in this session: \"ready\", \"pending\" (not\n"
         " started yet), \"declined\" (the user declined the desktop's dialog) or \"unavailable\".");
  d.sync("initialize_shortcuts", {}, ok,
         " Initialize the keyboard shortcuts once onboarding allows them.\n This is idempotent - calling it multiple "
         "times is safe.");

  // The reference is built once and wrapped differently below: as a list for all models and as a
  // nullable for a single lookup, where null is an answer distinct from a rejection.
  auto model = d.ref<t::ModelInfo>();
  d.async("get_available_models", {}, d.fallible(list(model)));
  d.async("get_model_info", {{"model_id", S}}, d.fallible(nullable(model)));
  d.async("download_model", {{"model_id", S}}, ok);
  d.async("delete_model", {{"model_id", S}}, ok);
  d.async("cancel_download", {{"model_id", S}}, ok);
  d.async("set_active_model", {{"model_id", S}}, ok);
  // The current model is a string on success, never null by its type, while the transcription
  // model status below may be null.
  d.async("get_current_model", {}, d.fallible(S));
  d.async("get_transcription_model_status", {}, d.fallible(nullable(S)));
  d.async("is_model_loading", {}, d.fallible(B));
  d.async("rescan_local_models", {}, ok,
          " Re-scan local sources (custom models dir + shared HF cache) for models added\n since launch");

  auto device = d.ref<t::AudioDevice>();
  d.async("update_microphone_mode", {{"always_on", B}}, ok);
  d.sync("get_microphone_mode", {}, d.fallible(B));
  d.sync("get_windows_microphone_permission_status", {}, d.plain(d.ref<t::WindowsMicrophonePermissionStatus>()));
  d.sync("open_microphone_privacy_settings", {}, ok);
  d.async("get_available_microphones", {}, d.fallible(list(device)));
  d.async("set_selected_microphone", {{"device_name", S}}, ok);
  d.sync("get_selected_microphone", {}, d.fallible(S));
  d.async("get_available_output_devices", {}, d.fallible(list(device)));
  d.sync("set_selected_output_device", {{"device_name", S}}, ok);
  d.sync("get_selected_output_device", {}, d.fallible(S));
  d.async("play_test_sound", {{"sound_type", S}}, d.nothing());
  d.sync("check_custom_sounds", {}, d.plain(d.ref<t::CustomSounds>()));
  d.sync("set_clamshell_microphone", {{"device_name", S}}, ok);
  d.sync("get_clamshell_microphone", {}, d.fallible(S));
  d.sync("is_recording", {}, d.plain(B));
  // The channel count is a u16, and the channel chosen below is a u16 too, but nullable, so the
  // page can also send null instead of a channel number.
  d.async("get_microphone_channels", {{"device_name", S}}, d.fallible(d.num("u16")));
  d.async("set_selected_channel", {{"channel", nullable(d.num("u16"))}}, ok);

  d.sync("set_model_unload_timeout", {{"timeout", d.ref<s::ModelUnloadTimeout>()}}, d.nothing());
  d.sync("get_model_load_status", {}, d.fallible(d.ref<t::ModelLoadStatus>()));
  d.sync("unload_model_manually", {}, ok);

  // Both paging arguments may be null, so a first request needs no cursor. The cursor is an i64,
  // like the entry ids in the history commands below, and the limit is a usize.
  d.async("get_history_entries", {{"cursor", nullable(d.num("i64"))}, {"limit", nullable(d.num("usize"))}},
          d.fallible(d.ref<t::PaginatedHistory>()));
  d.async("get_dictation_stats", {}, d.fallible(d.ref<t::DictationStats>()),
          " Numbers for the Home page: words dictated (all time), average words per\n minute, the current day streak "
          "and today's dictations.");
  // History entries are addressed by an i64 id, unlike models and meetings, whose ids are strings.
  d.async("toggle_history_entry_saved", {{"id", d.num("i64")}}, ok);
  d.async("get_audio_file_path", {{"file_name", S}}, d.fallible(S));
  d.async("delete_history_entry", {{"id", d.num("i64")}}, ok);
  d.async("retry_history_entry_transcription", {{"id", d.num("i64")}}, ok);
  d.async("update_history_limit", {{"limit", d.num("usize")}}, ok);
  d.async("update_recording_retention_period", {{"period", S}}, ok);

  d.sync("is_portable", {}, d.plain(B));
  d.sync("tray_host_present", {}, d.plain(B), " Whether this desktop shows tray icons at all.");
  d.sync("is_laptop", {}, d.fallible(B), " Always returns false since laptop detection is macOS-specific");
}

}  // namespace

// The four calls fix the registry order, so moving one moves its whole block in the export. The
// types argument is filled as a side effect, and only with types that some command mentions.
std::vector<CommandDeclaration> make_bindings_builder(TypeRegistry& types) {
  Declarer d(types);
  settings_first_run(d);
  notetaker_run(d);
  settings_second_run(d);
  models_audio_history_run(d);
  return d.take();
}

// Commands are declared first, and the event payloads then go into the same registry, so a type
// used by both is described in one place. The Bindings value owns the registry and is returned
// whole.
Bindings build_bindings() {
  Bindings b;
  b.commands = make_bindings_builder(b.types);
  auto add_event = [&b](settings::TypeRef payload) {
    // The event name is derived from the payload type's name, before the payload is moved into the
    // list. A second registration of the same type gives the same name and so ends in the throw
    // below.
    std::string name = kebab_case(payload.name);
    for (const auto& e : b.events)
      if (e.name == name) throw std::logic_error("typed event registered twice: " + name);
    b.events.push_back(TypedEvent{std::move(name), std::move(payload)});
  };
  add_event(settings::type_definition<t::HistoryUpdatePayload>(b.types));
  add_event(settings::type_definition<t::StreamTextEvent>(b.types));
  add_event(settings::type_definition<t::StreamPhaseEvent>(b.types));
  return b;
}

// Works from the outside in, so a nullable list of strings reads "nullable<list<string>>". Parts
// are read with at(), so an expression with too few parts throws std::out_of_range instead of
// reading past the end.
std::string type_text(const TypeExpr& type) {
  switch (type.kind) {
    case TypeExpr::Kind::primitive: return type.primitive;
    case TypeExpr::Kind::unit: return "unit";
    case TypeExpr::Kind::nullable: return "nullable<" + type_text(type.parts.at(0)) + ">";
    case TypeExpr::Kind::list: return "list<" + type_text(type.parts.at(0)) + ">";
    case TypeExpr::Kind::map: return "map<" + type_text(type.parts.at(0)) + "," + type_text(type.parts.at(1)) + ">";
    case TypeExpr::Kind::ref: return type.ref.name;
  }
  // Only a kind outside the listed values gets here.
  return "?";
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      // A leading underscore capitalises nothing: "_id" gives "id". Repeated underscores count as
      // one, so "a__b" gives "aB", and a trailing one simply disappears.
      upper = !out.empty();
      continue;
    }
    // Only a to z are capitalised. Any other character is copied unchanged and still uses up the
    // pending capital, so "a_1b" gives "a1b".
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::string kebab_case(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    // Each capital starts a new word, so a run of capitals is split letter by letter: "GPUInfo"
    // would give "g-p-u-info". The check on out keeps a dash from standing in front of the first
    // word.
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orvak::commands::bindings
