/*
 * Describes the types that commands and events exchange with the front end, written out by hand as
 * records, unions of names and tagged variants. Small helpers build a TypeDescription, and
 * ORVAK_DEFINE turns each description into a type_definition specialization that registers it by
 * name with a source location. Descriptions refer to one another through ref(), which passes the
 * same TypeRegistry along, so asking for one type leads to those it mentions. Nothing here reads
 * the C++ structs themselves: a field added, renamed or retyped there has to be changed here too.
 */
#include "commands/binding_types.h"

#include <initializer_list>
#include <utility>

namespace orvak::settings {
namespace {

namespace t = commands::types;
using namespace describe;
using Body = TypeDescription::Body;

TypeExpr str() { return primitive("string"); }
TypeExpr boolean() { return primitive("bool"); }
// The width is free text and is not checked here, so a misspelt one still compiles. Besides the
// widths that command arguments use, the fields below also use "u8" and "i32".
TypeExpr num(const char* width) { return primitive(width); }
// Refers to another described type. T must have a type_definition specialization declared before
// this is used with it, since that is what the call resolves to; its definition may come later, as
// with PerfSnapshot and BatteryState.
template <class T>
TypeExpr ref(TypeRegistry& r) {
  // Calling type_definition with the caller's registry is what brings the referred type into that
  // registry. A reference written as a bare name would skip that step.
  return reference(type_definition<T>(r));
}

// Describes an object with fixed fields. The fields keep the order of the list given, and an empty
// doc string is how the records without a text of their own are written. Tag, values and variants
// stay at their defaults, since `body` says which part of the description counts.
TypeDescription record(std::string doc, std::vector<FieldDescription> fields) {
  TypeDescription d;
  d.doc = std::move(doc);
  d.body = Body::record;
  // Both parameters are taken by value and moved, so the temporaries built in the definitions
  // below are not copied a second time.
  d.fields = std::move(fields);
  return d;
}

// Bare names, each with its doc text (empty for most).
TypeDescription names(std::string doc, std::initializer_list<std::pair<const char*, const char*>> values) {
  // In the definitions below, doc texts that are not empty begin with a space, and so does each
  // line after a \n. New texts should follow this, so that all of them reach the registry in one
  // form.
  TypeDescription d;
  d.doc = std::move(doc);
  d.body = Body::string_union;
  // Elements of an initializer_list are const, so each name and doc is copied into the
  // description. The order given is the order kept.
  for (const auto& [name, value_doc] : values) d.values.push_back({name, value_doc});
  return d;
}

// The shorter form for names that need no explanation. It leaves the type's doc empty as well, so
// a list that gains a doc text has to move to names(). WidgetPosition shows that names() with
// empty texts describes the same thing.
TypeDescription plain_names(std::initializer_list<const char*> values) {
  TypeDescription d;
  d.body = Body::string_union;
  // The empty second part fills the place of the doc text, so both helpers produce values of the
  // same shape.
  for (const char* name : values) d.values.push_back({name, ""});
  return d;
}

// A union member that carries fields. The doc comes last here so that it can be left out, although
// VariantDescription itself takes it before the fields. HistoryUpdatePayload uses the short form
// and ModelSource the full one.
VariantDescription variant(const char* name, std::vector<FieldDescription> fields, std::string doc = "") {
  return VariantDescription{name, std::move(doc), std::move(fields)};
}
// A member without data. Its fields are std::nullopt and not an empty vector, which keeps "has no
// fields" apart from "has a field list that happens to be empty". ModelSource's Local is one; its
// Url and HuggingFace have two fields each.
VariantDescription bare(const char* name, std::string doc = "") { return VariantDescription{name, std::move(doc), std::nullopt}; }

// Describes a union whose members may carry data, unlike names(), whose members are strings alone.
// Members made by variant() and bare() can be mixed in one list.
TypeDescription enumeration(std::string doc, std::string tag, std::vector<VariantDescription> variants) {
  TypeDescription d;
  d.doc = std::move(doc);
  d.body = Body::enumeration;
  // The tag is stored exactly as given. HistoryUpdatePayload passes "action", so a reader of its
  // description knows which key tells added, updated, deleted and toggled apart.
  d.tag = std::move(tag);
  d.variants = std::move(variants);
  return d;
}

// Location for the four performance types. PerfSnapshot holds the other three: battery and
// recording may be null, while recent is a plain list. In RecordingStats the seconds after Stop
// are part of compute_seconds and must not be added to it: 12 in all with 3 after Stop leaves 9
// for the live chunks. A realtime_factor is audio divided by compute time, so 60 seconds of audio
// in 20 seconds of work gives 3.
constexpr const char* kPerf = "src/perf/perf.h:0:0";
// Location for the audio types. The index of an AudioDevice is declared as a string, so a page
// must not do arithmetic with it. The four access fields of the Windows status share
// PermissionAccess, whose third value "unknown" is separate from "denied"; `supported` is a field
// of its own and is not folded into those values.
constexpr const char* kAudio = "src/managers/audio/audio_commands.h:0:0";
// Location for the model catalog types. ModelInfo refers to ModelSource and EngineType, so
// registering it needs both. The engine names are listed by hand: a new engine is not part of the
// description until its name is added. In the Url variant a null sha256 means that the integrity
// check is skipped, so null is a meaningful value there and not an error.
constexpr const char* kModel = "src/managers/model/model_info.h:0:0";
// Location for the live preview events. Each StreamTextEvent is a snapshot, so a page shows
// committed followed by tentative and replaces what it had: "hello" with " wor" reads "hello wor",
// and the next snapshot may replace the tentative part. The `kind` of StreamPhaseEvent is the one
// field in these definitions that passes a fourth argument to field(), and it is tied to the
// working phase.
constexpr const char* kStream = "src/managers/transcription/stream_events.h:0:0";
// Location for the types about accelerators and loaded models. AvailableAccelerators lists
// backends as plain strings but GPUs as records, because a device needs an id, a name and its
// memory. That memory is "usize", the text declared_type<USize>() uses, and not "u64". In
// ModelLoadStatus the nullable model name stands beside is_loaded, so the types do not let one be
// derived from the other.
constexpr const char* kTranscription = "src/managers/transcription/model_commands.h:0:0";
// Location for secure input and the keyboard diagnostic. `enabled` is the live state and
// `sustained` adds a duration, so a short password prompt can give true and false. The three
// binding lists differ in effect: covered ones keep their meaning, degraded ones match more keys
// than asked, uncovered ones do not fire. The culprit's pid and name are nullable separately, so a
// page has to cope with a pid without a name.
constexpr const char* kSecureInput = "src/secure_input/secure_input.h:0:0";
// Location for BindingResponse. Its binding field spells out
// reference(type_definition<ShortcutBinding>(r)) with a type that is not taken from
// commands::types; ref<ShortcutBinding>(r) would make the same call. Both binding and error are
// nullable and `success` is a field of its own, so the description does not enforce that exactly
// one of them is set.
constexpr const char* kShortcut = "src/shortcut/shortcut.h:0:0";
// Kept apart from kShortcut because ImplementationChangeResult is placed under another header of
// the same folder. Its reset_bindings is a list and not nullable, so a change that resets nothing
// is expressed as an empty list.
constexpr const char* kShortcutSwitch = "src/shortcut/implementation.h:0:0";
// Location for the history types. In HistoryUpdatePayload, added and updated carry the whole
// entry, while deleted and toggled carry just the id, so a page has to find the entry it already
// holds. Toggled does not include the new value either. PaginatedHistory says whether more entries
// follow but gives no total, unlike NotePage.
constexpr const char* kHistory = "src/managers/history/entry.h:0:0";
// Location for DictationStats. Its `today` list reuses HistoryEntry, which is registered under
// kHistory, so one answer can draw on types from two locations. The streak may end yesterday:
// dictating on Monday and Tuesday and asking on Wednesday, before dictating again, still gives 2.
// The pace is null, not 0, while there is too little timed audio.
constexpr const char* kStats = "src/managers/dictation_stats/dictation_stats.h:0:0";
// Location for the notes store types. In NoteQuery the filters are nullable but sort, limit and
// offset are not. The date range excludes its end: from 1000 to 2000 takes in a start of 1999 but
// not 2000. NotePage's total ignores paging, so 45 matches with limit 20 and offset 40 leave 5
// rows. Commands take NoteQuery as a RecordArg, and args.cpp declares it under this same name, so
// both texts must agree.
constexpr const char* kRecords = "src/notetaker/store/records.h:0:0";
constexpr const char* kNotetakerSettings = "src/notetaker/settings/notetaker_settings.h:0:0";
// Location for the recorder's status. RecorderState has two names, and a pause is the separate
// boolean `paused`, not a third state. The processing list is independent of the state, so the
// description allows earlier notes to be processed while the recorder is idle or recording again.
// Progress is a fraction: 0.4 stands for 40 percent.
constexpr const char* kStatus = "src/notetaker/status.h:0:0";
// Location for import, side panel and popup types. In ImportReport, `failed` is about whole files
// and `skipped` about lines left out, so an imported file can still have skip entries, one for
// each reason. In PopupPayload the kind decides which nullable fields matter: a reminder uses the
// event, a detected call the app, a started recording the title. LiveState's panel may be null,
// but its segments are always a list.
constexpr const char* kNotetaker = "src/notetaker/notetaker.h:0:0";
// Location for CalendarEvent, which PopupPayload refers to from kNotetaker. Times are
// milliseconds, so the default length of 30 minutes adds 1,800,000: a start of 1,000,000 without
// an end gives 2,800,000. The id is built from the original start of the occurrence, so an event
// that was moved must be matched by id and not by start_ms.
constexpr const char* kCalendar = "src/notetaker/calendar/calendar_event.h:0:0";
// Location for the errors of a calendar refresh. The kind is meant for choosing the page's wording
// and `error` is the English text to fall back on, which is all that "other" has. A 404 answer
// comes as kind "http_status" with status 404; for failures that have no HTTP status the field is
// null, so a page should test the kind before showing a number.
constexpr const char* kCalendarFetch = "src/notetaker/calendar/calendar_fetch.h:0:0";
// Location for ClaudeConnection. Installed and connected are separate booleans, so a page can
// offer to connect when the first is true and the second false. A null `blocked` means that no
// obstacle was found; otherwise it holds the reason as text, and there is no separate flag to
// check.
constexpr const char* kMcp = "src/mcp/claude_connection.h:0:0";
// Location for OverlayShown. Its state is a plain string and not a union of names, so the registry
// does not list the possible values, and a new one needs no change here. `ready` is a separate
// boolean because the pill can already be visible before the microphone has delivered.
constexpr const char* kOverlay = "src/overlay/overlay.h:0:0";

}  // namespace

// Writes the type_definition specialization for one type. T is given without a namespace: t:: is
// added for the C++ type, and #T makes the registered name from the same token. The body comes
// last and as __VA_ARGS__ because its braces contain commas, which the preprocessor would
// otherwise take as separators. It is a lambda that captures the registry, so named() is handed
// the means of building the description, not a finished one. The (void)r is for bodies that
// mention no other type and would leave r unused.
#define ORVAK_DEFINE(T, LOCATION, ...)                                              \
  template <>                                                                       \
  TypeRef type_definition<t::T>(TypeRegistry & r) {                                 \
    return named(r, #T, LOCATION, [&r]() -> TypeDescription { (void)r; __VA_ARGS__ }); \
  }

// Application shell: the performance readout.
ORVAK_DEFINE(PerfSnapshot, kPerf,
             return record("", {field("cpu_percent", nullable(num("f32")),
                                      " Percent of one core, like Activity Monitor (can exceed 100)."),
                                field("memory_mb", nullable(num("f32"))), field("peak_memory_mb", nullable(num("f32"))),
                                field("cores", num("u32")), field("dictation_model", nullable(str())),
                                field("dictation_model_loaded", boolean()),
                                field("battery", nullable(ref<t::BatteryState>(r))),
                                field("recording", nullable(ref<t::LiveStats>(r))),
                                field("recent", list(ref<t::RecordingStats>(r))), field("os", str()),
                                field("version", str())});)
ORVAK_DEFINE(BatteryState, kPerf,
             return record("", {field("percent", nullable(num("u8"))), field("charging", boolean()),
                                field("on_battery", boolean())});)
ORVAK_DEFINE(LiveStats, kPerf,
             return record(" The call being recorded right now.",
                           {field("title", str()), field("elapsed_ms", num("i64")),
                            field("call_model", nullable(str()), " Speech model the live transcript loaded for this call."),
                            field("model_load_ms", nullable(num("i64"))),
                            field("audio_seconds", num("f64"), " Speech seconds sent to the model so far."),
                            field("compute_seconds", num("f64"), " Time the model spent on them."),
                            field("realtime_factor", nullable(num("f64")),
                                  " Audio seconds per compute second (higher is better; above 1 keeps up)."),
                            field("last_chunk_ms", nullable(num("i64"))), field("avg_cpu_percent", nullable(num("f32"))),
                            field("peak_memory_mb", nullable(num("f32")))});)
ORVAK_DEFINE(RecordingStats, kPerf,
             return record("", {field("title", str()), field("finished_at_ms", num("i64")),
                                field("duration_ms", num("i64")),
                                field("compute_seconds", num("f64"), " Live chunks plus the work left after Stop."),
                                field("after_stop_seconds", num("f64"), " Of which after Stop (what you wait for)."),
                                field("realtime_factor", nullable(num("f64"))),
                                field("avg_cpu_percent", nullable(num("f32"))),
                                field("peak_memory_mb", nullable(num("f32")))});)

// Audio capture and feedback.
ORVAK_DEFINE(AudioDevice, kAudio,
             return record("", {field("index", str()), field("name", str()), field("is_default", boolean()),
                                field("description", str())});)
ORVAK_DEFINE(PermissionAccess, kAudio, return plain_names({"allowed", "denied", "unknown"});)
ORVAK_DEFINE(WindowsMicrophonePermissionStatus, kAudio,
             return record("", {field("supported", boolean()), field("overall_access", ref<t::PermissionAccess>(r)),
                                field("device_access", ref<t::PermissionAccess>(r)),
                                field("app_access", ref<t::PermissionAccess>(r)),
                                field("desktop_app_access", ref<t::PermissionAccess>(r))});)
ORVAK_DEFINE(CustomSounds, kAudio,
             return record("", {field("start", boolean()), field("stop", boolean())});)

// Model catalog.
ORVAK_DEFINE(ModelInfo, kModel,
             return record("", {field("id", str()), field("name", str()), field("description", str()),
                                field("filename", str()), field("source", ref<t::ModelSource>(r)),
                                field("size_mb", num("u64")), field("is_downloaded", boolean()),
                                field("is_downloading", boolean()), field("partial_size", num("u64")),
                                field("is_directory", boolean()), field("engine_type", ref<t::EngineType>(r)),
                                field("accuracy_score", num("f32")), field("speed_score", num("f32")),
                                field("supports_translation", boolean()), field("is_recommended", boolean()),
                                field("supported_languages", list(str())),
                                field("supports_language_selection", boolean()), field("is_custom", boolean()),
                                field("supports_streaming", boolean()),
                                field("supports_language_detection", boolean())});)
ORVAK_DEFINE(ModelSource, kModel,
             return enumeration(
                 " Where a model comes from and how Tilvo obtains it \u2014 the routing discriminant\n for downloading "
                 "and on-disk resolution.",
                 "",
                 {variant("Url",
                          {field("url", str()),
                           field("sha256", nullable(str()),
                                 " Expected SHA-256 for integrity verification; `None` skips it.")},
                          " Direct HTTP(S) download from a URL (the built-in models currently use GitHub release assets)."),
                  variant("HuggingFace", {field("repo_id", str()), field("revision", str())},
                          " A file inside a Hugging Face Hub repository, fetched by the hub client into the\n shared "
                          "Hugging Face cache so that other tools reuse it. The file within the\n repository is "
                          "`ModelInfo::filename`."),
                  bare("Local", " Already present on disk \u2014 a user-provided custom model, or one discovered\n in a "
                                "shared cache. Nothing to download.")});)
ORVAK_DEFINE(EngineType, kModel,
             return names("", {{"MurmexCore",
                                " Any GGML/GGUF model loaded through murmex-core (Whisper, Parakeet,\n Voxtral, "
                                "Qwen3-ASR, Nemotron, \u2026). The architecture is auto-detected from\n the file, so this "
                                "one variant covers the whole murmex-core family."},
                               {"Parakeet", ""},
                               {"Moonshine", ""},
                               {"MoonshineStreaming", ""},
                               {"SenseVoice", ""},
                               {"GigaAM", ""},
                               {"Canary", ""},
                               {"Cohere", ""}});)

// Transcription manager and the live preview.
ORVAK_DEFINE(StreamTextEvent, kStream,
             return record(" Live transcription snapshot emitted to the overlay during a streaming run.\n `committed` is "
                           "the append-only, flicker-free prefix; `tentative` is the\n volatile suffix the model may "
                           "still rewrite.",
                           {field("committed", str()), field("tentative", str())});)
ORVAK_DEFINE(StreamPhaseEvent, kStream,
             return record(" Emitted to switch the streaming overlay to a working spinner.",
                           {field("phase", ref<t::StreamPhase>(r)),
                            field("kind", nullable(ref<t::StreamWorkKind>(r)), " Present only when `phase` is `Working`.",
                                  true)});)
ORVAK_DEFINE(StreamPhase, kStream,
             return names(" Phase of the streaming overlay card, emitted to drive its UI state.",
                          {{"listening",
                            " The card receives audio or live text, or waits for the stream to begin. The\n back end "
                            "does not emit this phase at present: the front end starts in it and the\n back end only "
                            "emits transitions away from it."}, {"working", " Finalizing or post-processing \u2014 show a spinner."}});)
ORVAK_DEFINE(StreamWorkKind, kStream,
             return names(" Semantic kind of \"working\" phase, used to localize the spinner label.",
                          {{"transcribing", ""}, {"polishing", ""}});)
ORVAK_DEFINE(AvailableAccelerators, kTranscription,
             return record("", {field("transcribe", list(str())), field("ort", list(str())),
                                field("gpu_devices", list(ref<t::GpuDeviceOption>(r)))});)
ORVAK_DEFINE(GpuDeviceOption, kTranscription,
             return record("", {field("id", str()), field("name", str()), field("total_vram_mb", num("usize"))});)
ORVAK_DEFINE(ModelLoadStatus, kTranscription,
             return record("", {field("is_loaded", boolean()), field("current_model", nullable(str()))});)

// Text delivery: secure input and the keyboard diagnostic.
ORVAK_DEFINE(SecureInputStatus, kSecureInput,
             return record(
                 "", {field("enabled", boolean(), " Secure input is currently enabled (live check)"),
                      field("sustained", boolean(),
                            " Enabled continuously long enough to be considered stuck (not just a\n password field "
                            "gaining momentary focus)"),
                      field("culprit_pid", nullable(num("i32"))), field("culprit_name", nullable(str())),
                      field("fallback_active", boolean(), " Carbon fallback registrations are currently active"),
                      field("covered_bindings", list(str()), " Binding ids shadow-registered with identical semantics"),
                      field("degraded_bindings", list(str()),
                            " Side-specific binding ids widened to match either side while shadowed"),
                      field("uncovered_bindings", list(str()),
                            " Binding ids that cannot fire at all (e.g. fn+key, registration failure)"),
                      field("recorder_blocked", boolean(),
                            " The user tried to record a shortcut while secure input was active.\n Treated as user "
                            "impact even when every binding is covered, so the\n warning banner appears and explains "
                            "why recording refused.")});)
ORVAK_DEFINE(KeyboardDiagnosticReport, kSecureInput,
             return record("", {field("secure_input_enabled", boolean()), field("culprit_pid", nullable(num("i32"))),
                                field("culprit_name", nullable(str())),
                                field("key_down", num("u32"), " Counts only \u2014 key identity is deliberately never captured."),
                                field("key_up", num("u32")), field("flags_changed", num("u32")),
                                field("mouse", num("u32")), field("duration_ms", num("u32"))});)

// Shortcuts.
ORVAK_DEFINE(BindingResponse, kShortcut,
             return record("", {field("success", boolean()),
                                field("binding", nullable(reference(type_definition<ShortcutBinding>(r)))),
                                field("error", nullable(str()))});)
ORVAK_DEFINE(ImplementationChangeResult, kShortcutSwitch,
             return record(" Result of changing keyboard implementation",
                           {field("success", boolean()),
                            field("reset_bindings", list(str()),
                                  " List of binding IDs that were reset to defaults due to incompatibility")});)

// Dictation history.
ORVAK_DEFINE(HistoryEntry, kHistory,
             return record("", {field("id", num("i64")), field("file_name", str()), field("timestamp", num("i64")),
                                field("saved", boolean()), field("title", str()), field("transcription_text", str()),
                                field("post_processed_text", nullable(str())),
                                field("post_process_prompt", nullable(str())),
                                field("post_process_requested", boolean())});)
ORVAK_DEFINE(HistoryUpdatePayload, kHistory,
             return enumeration("", "action",
                                {variant("added", {field("entry", ref<t::HistoryEntry>(r))}),
                                 variant("updated", {field("entry", ref<t::HistoryEntry>(r))}),
                                 variant("deleted", {field("id", num("i64"))}),
                                 variant("toggled", {field("id", num("i64"))})});)
ORVAK_DEFINE(PaginatedHistory, kHistory,
             return record("", {field("entries", list(ref<t::HistoryEntry>(r))), field("has_more", boolean())});)
ORVAK_DEFINE(DictationStats, kStats,
             return record("", {field("total_words", num("i64"), " Words dictated, all time."),
                                field("words_per_minute", nullable(num("i64")),
                                      " Average speaking pace over every timed dictation, or None before\n there is at "
                                      "least a second of timed audio."),
                                field("day_streak", num("i64"),
                                      " Consecutive days with at least one dictation, ending today or\n yesterday."),
                                field("today", list(ref<t::HistoryEntry>(r)),
                                      " Today's dictations still in history, newest first."),
                                field("first_name", nullable(str()),
                                      " The signed-in user's first name, when the OS offers it cheaply.")});)

// Notes store.
ORVAK_DEFINE(MeetingStatus, kRecords, return plain_names({"recording", "processing", "ready", "failed"});)
ORVAK_DEFINE(TranscriptSegment, kRecords,
             return record(" One line of the transcript. `speaker` is \"me\" (microphone) or \"them\"\n (computer sound).",
                           {field("speaker", str()), field("start_ms", num("i64")), field("end_ms", num("i64")),
                            field("text", str())});)
ORVAK_DEFINE(MeetingSummary, kRecords,
             return record("", {field("id", str()), field("title", str()), field("started_at", num("i64")),
                                field("duration_ms", num("i64")), field("status", ref<t::MeetingStatus>(r)),
                                field("has_summary", boolean()), field("attendees", list(str()))});)
ORVAK_DEFINE(MeetingDetail, kRecords,
             return record("", {field("id", str()), field("title", str()), field("started_at", num("i64")),
                                field("duration_ms", num("i64")), field("status", ref<t::MeetingStatus>(r)),
                                field("error", nullable(str())),
                                field("notice", nullable(str()),
                                      " Shown above the transcript, e.g. \"Only your microphone was recorded\"."),
                                field("join_url", nullable(str())), field("attendees", list(str())),
                                field("summary", nullable(str())),
                                field("summary_error", nullable(str()),
                                      " Why the last summary could not be written (\"ai_timeout\", \"ai_provider_error\",\n"
                                      " \"ai_invalid_answer\", \"ai_unreachable\", \"ai_too_long\", \"ai_failed\"), until one is."),
                                field("segments", list(ref<t::TranscriptSegment>(r))),
                                field("folder_id", nullable(str())), field("source", ref<t::NoteSource>(r))});)
ORVAK_DEFINE(NoteSource, kRecords,
             return names(" Where a note came from.",
                          {{"orvak", " Recorded by Orvak."},
                           {"wispr", " Copied from Wispr Flow."},
                           {"file", " Imported from an exported file (Granola, Otter, a .vtt...)."}});)
ORVAK_DEFINE(NoteSort, kRecords, return plain_names({"newest", "oldest", "longest", "title"});)
ORVAK_DEFINE(NoteQuery, kRecords,
             return record(" What the notes list asks for. Every filter is optional.",
                           {field("search", nullable(str()), " Words to find in the title, people, summary or transcript."),
                            field("folder", nullable(str())), field("person", nullable(str()), " A key from `people()`."),
                            field("has_summary", nullable(boolean())), field("source", nullable(ref<t::NoteSource>(r))),
                            field("date_from", nullable(num("i64")),
                                  " Start time bounds, ms since epoch (`from` inclusive, `to` exclusive)."),
                            field("date_to", nullable(num("i64"))), field("sort", ref<t::NoteSort>(r)),
                            field("limit", num("u32")), field("offset", num("u32"))});)
ORVAK_DEFINE(NoteRow, kRecords,
             return record(" One row of the notes list.",
                           {field("id", str()), field("title", str()), field("started_at", num("i64")),
                            field("duration_ms", num("i64")), field("status", ref<t::MeetingStatus>(r)),
                            field("has_summary", boolean()), field("attendees", list(str())),
                            field("folder_id", nullable(str())), field("source", ref<t::NoteSource>(r)),
                            field("snippet", nullable(str()),
                                  " When a search matched the body rather than the title: the words around\n the "
                                  "match, with each hit wrapped in U+0002 ... U+0003.")});)
ORVAK_DEFINE(NotePage, kRecords,
             return record("", {field("rows", list(ref<t::NoteRow>(r))),
                                field("total", num("u32"), " Matches for the whole query, not just this page.")});)
ORVAK_DEFINE(Folder, kRecords,
             return record("", {field("id", str()), field("name", str()), field("count", num("u32"))});)
ORVAK_DEFINE(FolderList, kRecords,
             return record("", {field("total", num("u32"), " Every note, for \"All notes\"."),
                                field("folders", list(ref<t::Folder>(r)))});)
ORVAK_DEFINE(Person, kRecords,
             return record(" Someone who was in at least one note, for the person filter.",
                           {field("key", str()), field("name", str()), field("count", num("u32"))});)

// Notetaker control, detection and windows.
ORVAK_DEFINE(NotetakerSettings, kNotetakerSettings,
             return record(
                 " Settings that belong to the notetaker only. Kept in their own file\n "
                 "(`<app data>/notetaker/settings.json`) so Tilvo's settings stay untouched.",
                 {field("calendar_urls", list(str()),
                        " Secret iCal addresses (Google \"Secret address in iCal format\",\n Outlook \"Publish calendar\" "
                        "ICS link)."),
                  field("popup_enabled", boolean(), " Show the popup before calendar meetings."),
                  field("popup_lead_seconds", num("u32"), " How long before the meeting the popup appears."),
                  field("auto_start", boolean(), " Start recording on its own when a calendar meeting begins."),
                  field("widget_position", ref<t::WidgetPosition>(r)),
                  field("widget_offset", num("f64"),
                        " Where along that edge the Zunth Bar sits: 0 = start, 0.5 = centre, 1 = end."),
                  field("keep_audio", boolean(), " Keep the two WAV files after transcription (off: deleted)."),
                  field("consent_acknowledged", boolean(), " The user has seen and accepted the recording-consent notice."),
                  field("auto_summary", boolean(),
                        " Write a summary automatically after each call when an AI provider is set up."),
                  field("meeting_language", ref<t::MeetingLanguage>(r),
                        " Language the calls are in; picks the speech model used for meetings."),
                  field("pause_music", boolean(), " Pause Spotify / Apple Music while recording, resume after."),
                  field("menu_bar_meeting", boolean(),
                        " Show the current / next meeting next to the menu bar icon (macOS)."),
                  field("show_live_panel", boolean(),
                        " Open the side panel with the live transcript when a recording starts."),
                  field("auto_stop", boolean(), " Stop on its own when the call is over (see `autostop`)."),
                  field("detect_calls", boolean(),
                        " Notice calls that start without a calendar event (another app using\n the microphone, see "
                        "`detect`) and offer to take notes.")});)
ORVAK_DEFINE(MeetingLanguage, kNotetakerSettings,
             return names(" The team's meeting languages. English and French use Parakeet v3 (it\n handles both), "
                          "Hinglish uses the Orvak Hinglish models, `Dictation` keeps\n whatever model is selected for "
                          "dictation.",
                          {{"english", ""}, {"french", ""}, {"hinglish", ""}, {"dictation", ""}});)
ORVAK_DEFINE(WidgetPosition, kNotetakerSettings,
             return names("", {{"bottom", ""}, {"top", ""}, {"left", ""}, {"right", ""}});)
ORVAK_DEFINE(NotetakerStatus, kStatus,
             return record("", {field("state", ref<t::RecorderState>(r)), field("meeting_id", nullable(str())),
                                field("title", nullable(str())), field("elapsed_ms", num("i64")),
                                field("mic_level", num("f32")), field("system_level", num("f32")),
                                field("processing", list(ref<t::ProcessingInfo>(r))),
                                field("auto_stop_at_ms", nullable(num("i64")),
                                      " Set while the \"call ended?\" countdown runs: when it will stop (ms)."),
                                field("paused", boolean(), " Recording is paused (Resume continues the same note).")});)
ORVAK_DEFINE(RecorderState, kStatus, return plain_names({"idle", "recording"});)
ORVAK_DEFINE(ProcessingInfo, kStatus,
             return record("", {field("meeting_id", str()), field("title", str()), field("progress", num("f32"), " 0..1")});)
ORVAK_DEFINE(ImportReport, kNotetaker,
             return record("", {field("imported", num("u32")),
                                field("failed", list(str()),
                                      " \"file name: reason\" for each file that could not be read."),
                                field("skipped", list(ref<t::ImportSkip>(r)),
                                      " Lines each file (or Wispr Flow meeting) had to leave out, by reason.")});)
ORVAK_DEFINE(ImportSkip, kNotetaker,
             return record(" Lines of one imported file that were left out.",
                           {field("file", str(), " The file's name, as in `failed`."),
                            field("reason", ref<t::ImportSkipReason>(r)), field("count", num("u32"))});)
ORVAK_DEFINE(ImportSkipReason, kNotetaker,
             return names(" Why lines of an imported file were left out.",
                          {{"unreadable_time", " A cue whose times could not be read."},
                           {"time_out_of_range", " A time more than 1,000,000 hours from the start."},
                           {"no_text", " A transcript element without text."},
                           {"unreadable_line", " A line of a Wispr Flow transcript that is not a JSON object."}});)
ORVAK_DEFINE(PanelPhase, kNotetaker,
             return names(" Where the side panel's call is: recording, then the steps after Stop.",
                          {{"recording", ""},
                           {"saving", ""},
                           {"transcribing", ""},
                           {"summarizing", ""},
                           {"done", ""},
                           {"failed", ""}});)
ORVAK_DEFINE(SummaryStep, kNotetaker,
             return names(" Whether a summary will be written after this call.",
                          {{"runs", " An AI provider is set up and auto-summary is on."},
                           {"needs_key", " No AI provider / key yet."},
                           {"off", " A provider is set up but auto-summary is off."}});)
ORVAK_DEFINE(PanelState, kNotetaker,
             return record(" What the side panel shows (event `notetaker-panel`).",
                           {field("meeting_id", str()), field("title", str()), field("phase", ref<t::PanelPhase>(r)),
                            field("progress", num("f32"), " 0..1 while transcribing the rest of the call."),
                            field("summary", ref<t::SummaryStep>(r)), field("error", nullable(str()))});)
ORVAK_DEFINE(LiveState, kNotetaker,
             return record(" The side panel's state plus the transcript so far, for a panel that opens\n mid-call.",
                           {field("panel", nullable(ref<t::PanelState>(r))),
                            field("segments", list(ref<t::TranscriptSegment>(r)))});)
ORVAK_DEFINE(PopupKind, kNotetaker,
             return names(" Why the popup is up.",
                          {{"reminder", " A calendar meeting is about to start."},
                           {"detected", " A call was noticed (a meeting app is using the microphone)."},
                           {"started", " Recording started on its own (calendar auto-start or a detected call)."}});)
ORVAK_DEFINE(PopupPayload, kNotetaker,
             return record(" What the popup shows.",
                           {field("kind", ref<t::PopupKind>(r)),
                            field("event", nullable(ref<t::CalendarEvent>(r)),
                                  " Reminder: the meeting. Detected: the calendar meeting going on now, if\n any (the "
                                  "note is named after it)."),
                            field("app", nullable(str()), " Detected: the app the call is in (\"Zoom\", \"Google Meet\")."),
                            field("title", nullable(str()), " Started: the new note's title."),
                            field("dismiss_at_ms", nullable(num("i64")),
                                  " When the popup goes away on its own (ms), if it does.")});)
ORVAK_DEFINE(OverlayShown, kOverlay,
             return record(" What the recording pill shows now.",
                           {field("state", str(), " The state of the latest \"show-overlay\"."),
                            field("ready", boolean(), " The microphone has delivered since the recording began.")});)

// Calendar feeds.
ORVAK_DEFINE(CalendarEvent, kCalendar,
             return record(
                 "", {field("id", str(),
                            " Stable per occurrence: `{UID}_{original occurrence start, RFC3339 UTC}`.\n A moved "
                            "(RECURRENCE-ID) occurrence keeps the id of the slot it replaced."),
                      field("title", str(), " SUMMARY, trimmed, \"(No title)\" if missing."),
                      field("start_ms", num("i64"), " UTC epoch millis."),
                      field("end_ms", num("i64"), " UTC epoch millis (DTEND or DTSTART+DURATION; default +30 min)."),
                      field("all_day", boolean()),
                      field("join_url", nullable(str()), " First video-meeting link found (see `find_join_url`)."),
                      field("attendees", list(str()), " Display names (CN) or emails, organizer first, deduped, max 20."),
                      field("declined", boolean(),
                            " True if the calendar owner's PARTSTAT is DECLINED (see module docs).")});)
ORVAK_DEFINE(CalendarLinkError, kCalendarFetch,
             return record(" A calendar link that gave nothing in the last refresh.",
                           {field("url", str(), " The link as stored in the notetaker settings."),
                            field("error", str(), " Why, in English (\"HTTP 404 Not Found\")."),
                            field("kind", ref<t::CalendarFailureKind>(r), " The failure, for the page to word."),
                            field("status", nullable(num("u16")), " The HTTP status of an `http_status` failure.")});)
ORVAK_DEFINE(CalendarFailureKind, kCalendarFetch,
             return names(" Why a calendar link gave nothing; `other` has only the English text.",
                          {{"timeout", " The server did not answer in time."},
                           {"host_not_found", " The host name could not be resolved."},
                           {"connection_refused", " No connection to the server."},
                           {"http_status", " An HTTP error status."},
                           {"too_large", " The feed is larger than 5 MB."},
                           {"not_calendar", " The answer is no iCalendar feed."},
                           {"web_page", " The answer is a web page."},
                           {"bad_link", " Not an http, https or webcal link."},
                           {"other", ""}});)

// MCP server and the assistant connection.
ORVAK_DEFINE(ClaudeConnection, kMcp,
             return record(
                 " What Settings shows for \"Connect to Claude\".",
                 {field("desktop_installed", boolean(), " Claude Desktop is installed (its settings folder exists)."),
                  field("desktop_connected", boolean(), " Orvak is in Claude Desktop's MCP servers, pointing at this copy."),
                  field("code_command", str(), " The line to paste into a terminal for Claude Code."),
                  field("blocked", nullable(str()),
                        " Why connecting would not work from this copy (run from the disk image)."),
                  field("config_path", nullable(str()),
                        " Where Claude Desktop's config file is (shown when connecting fails)."),
                  field("can_reopen", boolean(), " Orvak can quit and reopen Claude Desktop for the user (macOS).")});)

#undef ORVAK_DEFINE

}  // namespace orvak::settings
