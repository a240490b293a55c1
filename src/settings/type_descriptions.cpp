/*
 * Builds descriptions of the settings types, with their fields, written enum values and doc texts,
 * and collects them in a registry. Each type_definition specialisation hands a builder to
 * describe::named, which runs it only if the registry does not yet contain the type, and returns a
 * reference by name and identity. Builders ask for the types of their fields in turn, so a request
 * for AppSettings also brings in the types it names. Type expressions carry the shape of a field:
 * primitives, nullable, list and map wrappers, or references to named types.
 */
#include "settings/type_descriptions.h"

#include <cstdlib>
#include <functional>

#include "settings/settings.h"

namespace orvak::settings {

namespace describe {

// These builders fill the TypeExpr members in the order kind, name, inner expressions, reference,
// and leave unused ones empty. Wrappers own their inner expressions by value, so expressions nest
// freely.
TypeExpr primitive(const char* name) { return TypeExpr{TypeExpr::Kind::primitive, name, {}, {}}; }
TypeExpr nullable(TypeExpr t) { return TypeExpr{TypeExpr::Kind::nullable, "", {std::move(t)}, {}}; }
TypeExpr list(TypeExpr t) { return TypeExpr{TypeExpr::Kind::list, "", {std::move(t)}, {}}; }
// The inner expressions are positional: key first, then value.
TypeExpr map(TypeExpr k, TypeExpr v) { return TypeExpr{TypeExpr::Kind::map, "", {std::move(k), std::move(v)}, {}}; }
TypeExpr unit() { return TypeExpr{TypeExpr::Kind::unit, "", {}, {}}; }
TypeExpr reference(TypeRef ref) { return TypeExpr{TypeExpr::Kind::ref, "", {}, std::move(ref)}; }

// The members are filled in a different order from the parameters, with the doc ahead of the type.
FieldDescription field(const char* name, TypeExpr type, std::string doc, bool optional) {
  return FieldDescription{name, std::move(doc), std::move(type), optional, false};
}

namespace {

// FNV-1a of the exported name: stable across runs and distinct for the named types.
std::uint64_t identity_of(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    // Going through unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed, which would make the hash depend on the platform.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// "path:line:column"; a text without the two numbers is all path.
SourceLocation parse_location(std::string_view text) {
  SourceLocation out;
  auto last = text.rfind(':');
  // The test for 0 keeps last - 1 from wrapping around when the text starts with its only colon.
  // For "src/settings/enums.h:0:0" the two searches find the colons before each zero; for "a.h:5"
  // the second finds nothing and the whole text becomes the file.
  auto middle = last == std::string_view::npos || last == 0 ? std::string_view::npos : text.rfind(':', last - 1);
  if (middle == std::string_view::npos) {
    out.file = std::string(text);
    return out;
  }
  out.file = std::string(text.substr(0, middle));
  // strtoul needs a terminated string, which a view into the middle of the text is not, hence the
  // temporary copies.
  out.line = static_cast<unsigned>(std::strtoul(std::string(text.substr(middle + 1, last - middle - 1)).c_str(), nullptr, 10));
  out.column = static_cast<unsigned>(std::strtoul(std::string(text.substr(last + 1)).c_str(), nullptr, 10));
  return out;
}

}  // namespace

// Registers a type at most once and returns its reference either way. The builder runs inside this
// call or not at all, so it may capture the caller's locals by reference.
TypeRef named(TypeRegistry& registry, std::string_view name, std::string_view location,
              const std::function<TypeDescription()>& build) {
  TypeRegistry::Key key{std::string(name), identity_of(name)};
  TypeRef result{key.first, key.second};
  if (registry.contains(key)) return result;
  // The placeholder goes in before build runs, because build can come back to this function for
  // nested types while this one is still unfinished.
  registry.add_placeholder(key);
  TypeDescription d = build();
  // Name, identity and location are set here after the build, so whatever a builder puts in them
  // is overwritten. Builders only need to supply the doc and the body.
  d.name = key.first;
  d.identity = key.second;
  d.location = parse_location(location);
  registry.finish(key, std::move(d));
  return result;
}

}  // namespace describe

namespace {

using describe::field;
using describe::list;
using describe::map;
using describe::nullable;
// The name is passed on as plain text. A misspelt one compiles and is not noticed here.
TypeExpr prim(const char* name) { return describe::primitive(name); }
// Has a side effect: asking for the reference also registers T, along with the types T names, if
// it is not there yet.
template <class T>
TypeExpr ref(TypeRegistry& r) {
  return describe::reference(type_definition<T>(r));
}

constexpr const char* kEnumsHeader = "src/settings/enums.h:0:0";
constexpr const char* kSettingsHeader = "src/settings/settings.h:0:0";

TypeRef describe_one(TypeRegistry& registry, std::string_view name, const std::function<TypeDescription()>& build,
                 const char* location = kSettingsHeader) {
  return describe::named(registry, name, location, build);
}

// Values follow the order of EnumTraits<E>::written, and docs are looked up by that written name.
// A value without an entry gets an empty doc, and an entry whose key matches no written name is
// silently ignored, so the keys must follow any renaming of values.
template <class E>
TypeRef describe_enum(TypeRegistry& registry, std::string doc, std::map<std::string_view, std::string> value_docs) {
  return describe_one(registry, EnumTraits<E>::type_name, [&] {
    TypeDescription d;
    // Moving out of the captured parameter is fine because the builder runs at most once per call.
    d.doc = std::move(doc);
    d.body = TypeDescription::Body::string_union;
    for (auto name : EnumTraits<E>::written) {
      auto it = value_docs.find(name);
      d.values.push_back({std::string(name), it == value_docs.end() ? "" : it->second});
    }
    return d;
  }, kEnumsHeader);
}

TypeDescription record(std::string doc, std::vector<FieldDescription> fields) {
  TypeDescription d;
  d.doc = std::move(doc);
  d.body = TypeDescription::Body::record;
  d.fields = std::move(fields);
  return d;
}

// Lets a caller mark a field optional without giving a doc. A bool does not convert to
// std::string, so a call with true as its third argument picks this overload, while one with a
// text picks describe::field.
FieldDescription field(const char* name, TypeExpr type, bool optional) { return describe::field(name, std::move(type), "", optional); }

}  // namespace

// For enums that have no docs on the type or its values. An enum that needs either gets a
// written-out specialisation like those further down.
#define ORVAK_PLAIN_ENUM(E) \
  template <>               \
  TypeRef type_definition<E>(TypeRegistry & r) { return describe_enum<E>(r, "", {}); }
ORVAK_PLAIN_ENUM(LogLevel)
ORVAK_PLAIN_ENUM(ModelUnloadTimeout)
ORVAK_PLAIN_ENUM(PasteMethod)
ORVAK_PLAIN_ENUM(ClipboardHandling)
ORVAK_PLAIN_ENUM(AutoSubmitKey)
ORVAK_PLAIN_ENUM(RecordingRetentionPeriod)
ORVAK_PLAIN_ENUM(KeyboardImplementation)
ORVAK_PLAIN_ENUM(TypingTool)
ORVAK_PLAIN_ENUM(TranscribeAcceleratorSetting)
ORVAK_PLAIN_ENUM(OrtAcceleratorSetting)
ORVAK_PLAIN_ENUM(VadBackend)
#undef ORVAK_PLAIN_ENUM

template <>
TypeRef type_definition<ShortcutActivation>(TypeRegistry& r) {
  // In the doc texts of this file each line starts with a space, including those after an inner
  // newline. New texts should keep to that so that all docs have the same layout.
  return describe_enum<ShortcutActivation>(
      r, " How the transcribe shortcut's key events drive a recording.",
      {{"toggle", " Press to start, press again to stop."},
       {"push_to_talk", " Hold to record, release to stop."},
       {"hold_or_toggle",
        " Hold to record and release to stop, or tap to keep recording until the\n next press. Which one it was is "
        "decided by how long the key was held\n (`hold_threshold_ms`)."}});
}
template <>
TypeRef type_definition<SoundTheme>(TypeRegistry& r) {
  // Only "soft" has a doc; the theme's other written values, if any, get an empty one from
  // describe_enum.
  return describe_enum<SoundTheme>(r, "", {{"soft", " Two short, quiet sine notes: a slight cue rather than a chime."}});
}
template <>
TypeRef type_definition<OverlayPosition>(TypeRegistry& r) {
  return describe_enum<OverlayPosition>(r, "",
                                        {{"left", " Docked to the left or right screen edge: the pill turns vertical."}});
}
template <>
TypeRef type_definition<ChineseScript>(TypeRegistry& r) {
  return describe_enum<ChineseScript>(
      r, " Script applied to Mandarin and Cantonese output. Other languages are never\n converted.",
      {{"as_transcribed", " Keep whatever script the model produced."}});
}
template <>
TypeRef type_definition<Theme>(TypeRegistry& r) {
  return describe_enum<Theme>(r,
                              " UI appearance mode. `System` follows the OS `prefers-color-scheme`; `Light`\n and `Dark` "
                              "force one of the two palettes Tilvo already ships.",
                              {});
}
template <>
TypeRef type_definition<OverlayStyle>(TypeRegistry& r) {
  return describe_enum<OverlayStyle>(
      r,
      " Which recording overlay to display. `Minimal` and `Live` share one base\n (the pill); `Live` grows into the "
      "panel that shows live transcription text.\n `None` hides the overlay entirely. Decoupled from whether the model "
      "runs in\n streaming mode (that is driven purely by model capability).",
      {});
}

// The field names given in these records are the JSON keys, and nothing here checks them against
// the struct, so a renamed key has to be changed here as well.
template <>
TypeRef type_definition<ShortcutBinding>(TypeRegistry& r) {
  return describe_one(r, "ShortcutBinding", [] {
    return record("", {field("id", prim("string")), field("name", prim("string")), field("description", prim("string")),
                       field("default_binding", prim("string")), field("current_binding", prim("string"))});
  });
}
template <>
TypeRef type_definition<WordReplacement>(TypeRegistry& r) {
  return describe_one(r, "WordReplacement", [] {
    return record(" Personal dictionary rule (Orvak): when a transcript contains `from`\n (case-insensitive, whole "
                  "words), write `to` instead. See `orvak_text`.",
                  {field("from", prim("string")), field("to", prim("string"))});
  });
}
template <>
TypeRef type_definition<Snippet>(TypeRegistry& r) {
  return describe_one(r, "Snippet", [] {
    return record(" Spoken snippet (Orvak): saying `trigger` pastes `expansion` instead, either\n as the whole "
                  "dictation or inside a longer one. See `orvak_text`.",
                  {field("trigger", prim("string")), field("expansion", prim("string"))});
  });
}
template <>
TypeRef type_definition<LLMPrompt>(TypeRegistry& r) {
  return describe_one(r, "LLMPrompt", [] {
    return record("", {field("id", prim("string")), field("name", prim("string")), field("prompt", prim("string"))});
  });
}
// The last three fields are marked optional. For models_endpoint that is separate from nullable:
// optional says the key may be absent, nullable says it may be present with the value null.
template <>
TypeRef type_definition<PostProcessProvider>(TypeRegistry& r) {
  return describe_one(r, "PostProcessProvider", [] {
    return record("", {field("id", prim("string")), field("label", prim("string")), field("base_url", prim("string")),
                       field("allow_base_url_edit", prim("bool"), true),
                       field("models_endpoint", nullable(prim("string")), true),
                       field("supports_structured_output", prim("bool"), true)});
  });
}
// A named type whose body is a map instead of a record, so it fills map_parts, key then value, and
// has no fields. Being named, it is referred to by reference, unlike the inline maps in
// AppSettings.
template <>
TypeRef type_definition<SecretMap>(TypeRegistry& r) {
  return describe_one(r, "SecretMap", [] {
    TypeDescription d;
    d.body = TypeDescription::Body::map;
    d.map_parts = {prim("string"), prim("string")};
    return d;
  });
}

// Comes after the other specialisations because an explicit specialisation must be declared before
// the first use that would instantiate it. Unless the header declares it, the definition of a new
// nested type belongs above this one.
template <>
TypeRef type_definition<AppSettings>(TypeRegistry& r) {
  // The registry is captured because the ref calls below add nested types to it while this record
  // is still being built.
  return describe_one(r, "AppSettings", [&r] {
    // Marks each field of the record as optional, in line with the reader, which accepts an absent
    // key and uses a default for it.
    auto f = [](const char* name, TypeExpr type, std::string doc = "") {
      return describe::field(name, std::move(type), std::move(doc), true);
    };
    // Nothing in this function compares the list with the members of AppSettings. A setting that
    // is added to the struct but not here is simply absent from the description.
    std::vector<FieldDescription> fields;
    // Built in declaration order so that nested types register in the order they are first named.
    fields.push_back(f("settings_schema_version", prim("u32"),
                       " Internal settings schema marker for one-time migrations. Fresh installs\n start at the current "
                       "version; existing stores missing this key are\n treated as version 0 and migrated forward."));
    // The first field to ask for a named type. On an empty registry ShortcutBinding is therefore
    // requested first, then ShortcutActivation, then SoundTheme; moving fields around can change
    // that order.
    fields.push_back(f("bindings", map(prim("string"), ref<ShortcutBinding>(r)),
                       " Defaults to empty on partial stores; the load path merges in the\n default bindings for any "
                       "missing keys before the settings are used."));
    fields.push_back(f("shortcut_activation", ref<ShortcutActivation>(r),
                       " Replaces the pre-0.10 `push_to_talk` bool; stores missing this key are\n migrated from it in "
                       "`apply_settings_migrations`."));
    fields.push_back(f("hold_threshold_ms", prim("u64"),
                       " Hold-or-toggle only: a press held at least this long is push-to-talk,\n anything shorter is a "
                       "tap that locks recording on."));
    // Fields without a third argument get the empty doc that f uses by default.
    fields.push_back(f("audio_feedback", prim("bool")));
    fields.push_back(f("audio_feedback_volume", prim("f32")));
    fields.push_back(f("sound_theme", ref<SoundTheme>(r)));
    fields.push_back(f("start_hidden", prim("bool")));
    fields.push_back(f("autostart_enabled", prim("bool")));
    fields.push_back(f("update_checks_enabled", prim("bool")));
    fields.push_back(f("show_whats_new_on_update", prim("bool")));
    fields.push_back(f("whats_new_last_seen_version", prim("string"),
                       " The app version whose What's New the user has already seen. Fresh installs\n default to the "
                       "current version (nothing is \"new\" to them). Existing users\n upgrading from before this key "
                       "existed are blanked by the migration so they\n see the current release's notes \u2014 see "
                       "`apply_settings_migrations`."));
    fields.push_back(f("selected_model", prim("string")));
    fields.push_back(f("onboarding_completed", prim("bool")));
    fields.push_back(f("always_on_microphone", prim("bool")));
    // Null is a value of its own here, apart from an absent key, so the type is nullable in
    // addition to the optional mark set by f.
    fields.push_back(f("selected_microphone", nullable(prim("string"))));
    fields.push_back(f("selected_channel", nullable(prim("u16")),
                       " Which input channel to use on the selected microphone device.\n None means \"average all "
                       "channels\" (original behavior)."));
    fields.push_back(f("clamshell_microphone", nullable(prim("string"))));
    fields.push_back(f("selected_output_device", nullable(prim("string"))));
    fields.push_back(f("translate_to_english", prim("bool")));
    fields.push_back(f("selected_language", prim("string")));
    fields.push_back(f("overlay_position", ref<OverlayPosition>(r)));
    fields.push_back(f("overlay_offset", prim("f64"),
                       " Where along `overlay_position`'s edge the pill sits: 0 = left/top end,\n 1 = right/bottom end. "
                       "Set by dragging the pill."));
    fields.push_back(f("debug_mode", prim("bool")));
    fields.push_back(f("log_level", ref<LogLevel>(r)));
    fields.push_back(f("custom_words", list(prim("string"))));
    // The list holds a reference, so the members of WordReplacement are described once in the
    // registry and not repeated inside this field.
    fields.push_back(f("word_replacements", list(ref<WordReplacement>(r))));
    fields.push_back(f("snippets", list(ref<Snippet>(r))));
    fields.push_back(f("model_unload_timeout", ref<ModelUnloadTimeout>(r)));
    fields.push_back(f("word_correction_threshold", prim("f64")));
    fields.push_back(f("history_limit", prim("usize")));
    fields.push_back(f("recording_retention_period", ref<RecordingRetentionPeriod>(r)));
    fields.push_back(f("paste_method", ref<PasteMethod>(r)));
    fields.push_back(f("clipboard_handling", ref<ClipboardHandling>(r)));
    fields.push_back(f("auto_submit", prim("bool")));
    fields.push_back(f("auto_submit_key", ref<AutoSubmitKey>(r)));
    fields.push_back(f("post_process_enabled", prim("bool")));
    fields.push_back(f("post_process_provider_id", prim("string")));
    fields.push_back(f("post_process_providers", list(ref<PostProcessProvider>(r))));
    // Both this field and the next map strings to strings, but this one goes through the named
    // SecretMap, which keeps it distinguishable in the description from an ordinary map.
    fields.push_back(f("post_process_api_keys", ref<SecretMap>(r)));
    fields.push_back(f("post_process_models", map(prim("string"), prim("string"))));
    fields.push_back(f("post_process_prompts", list(ref<LLMPrompt>(r))));
    fields.push_back(f("post_process_selected_prompt_id", nullable(prim("string"))));
    fields.push_back(f("mute_while_recording", prim("bool")));
    fields.push_back(f("append_trailing_space", prim("bool")));
    fields.push_back(f("app_language", prim("string")));
    fields.push_back(f("theme", ref<Theme>(r)));
    fields.push_back(f("experimental_enabled", prim("bool")));
    fields.push_back(f("lazy_stream_close", prim("bool")));
    fields.push_back(f("keyboard_implementation", ref<KeyboardImplementation>(r)));
    fields.push_back(f("show_tray_icon", prim("bool")));
    fields.push_back(f("paste_delay_ms", prim("u64")));
    fields.push_back(f("paste_delay_after_ms", prim("u64")));
    fields.push_back(f("reliable_paste", prim("bool"),
                       " Debug-gated (\"beta\") receipt-sequenced paste: restore the clipboard only\n after the target "
                       "app actually reads the transcript, instead of after a\n fixed delay. See `paste_tx`. macOS and "
                       "Windows only."));
    fields.push_back(f("typing_tool", ref<TypingTool>(r)));
    fields.push_back(f("external_script_path", nullable(prim("string"))));
    fields.push_back(f("filler_word_removal_enabled", prim("bool")));
    // The wrapping order matters: the list as a whole may be null, but its elements may not.
    // list(nullable(...)) would say the reverse. Null and an empty list are thus two different
    // values.
    fields.push_back(f("custom_filler_words", nullable(list(prim("string")))));
    fields.push_back(f("chinese_script", ref<ChineseScript>(r),
                       " Fresh installs default from the OS locale; existing stores are migrated\n in "
                       "`apply_settings_migrations`."));
    fields.push_back(f("transcribe_accelerator", ref<TranscribeAcceleratorSetting>(r)));
    fields.push_back(f("ort_accelerator", ref<OrtAcceleratorSetting>(r)));
    fields.push_back(f("transcribe_gpu_device", nullable(prim("string")),
                       " Stable murmex.core device selector. This is derived from the backend's\n `device_id` when "
                       "available (or its name for backends such as Metal),\n never from the process-local device "
                       "registry index."));
    fields.push_back(f("extra_recording_buffer_ms", prim("u64")));
    fields.push_back(f("vad_enabled", prim("bool")));
    fields.push_back(f("vad_backend", ref<VadBackend>(r),
                       " Experimental detector implementation. Silero remains the stable default."));
    fields.push_back(f("overlay_style", ref<OverlayStyle>(r),
                       " Which recording overlay to show: None / Minimal / Live. Streaming mode is\n not gated on this "
                       "\u2014 that follows model capability. Migrated from the old\n `overlay_position` (position "
                       "`none` \u2192 style `None`)."));
    // The fields are moved out last, once the nested types have all been requested, so the vector
    // must not be used after this point.
    return record(
        " A default at the level of the whole record means that every field, including\n fields added in later "
        "versions, falls back to its `get_default_settings` value\n when it is missing from a stored settings object, so "
        "a partial store never\n fails the whole load. Defaults given for single fields take precedence where\n they "
        "are present.",
        std::move(fields));
  });
}

}  // namespace orvak::settings
