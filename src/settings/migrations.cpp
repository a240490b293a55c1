/*
 * Brings a settings record that has already been read up to date, using the raw stored JSON to
 * tell a key that was absent from one whose value merely equals the default. One function converts
 * by absent keys and by the stored schema version, the other works on the record alone against the
 * default providers. Both edit the record in place and return whether it changed. The version
 * steps run in sequence, and the accelerator check after them relies on their result.
 */
#include "settings/migrations.h"

#include "log/log.h"

namespace orvak::settings {
namespace {

using nlohmann::json;

// A member stored as null still counts as present: the result is then a pointer to a null value,
// not nullptr. A `stored` that is no object makes each name look absent.
const json* stored_member(const json& stored, const char* name) {
  if (!stored.is_object()) return nullptr;
  auto it = stored.find(name);
  return it == stored.end() ? nullptr : &*it;
}

// Absent, negative, fractional or non-numeric versions all count as 0, so such a record goes
// through every version step.
std::uint64_t stored_schema_version(const json& stored) {
  const json* v = stored_member(stored, "settings_schema_version");
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return 0;
}

bool positive_integer(const json* v) {
  if (!v) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() > 0;
  return v->is_number_integer() && v->get<std::int64_t>() > 0;
}

bool merge_default_bindings(AppSettings& s) {
  bool changed = false;
  for (auto& [id, binding] : default_bindings()) {
    if (s.bindings.contains(id)) continue;
    log::debug(kLogTarget, "Adding missing binding: {}", id);
    s.bindings.emplace(id, binding);
    changed = true;
  }
  return changed;
}

}  // namespace

bool apply_settings_migrations(const json& stored, AppSettings& s) {
  bool changed = false;
  auto missing = [&](const char* name) { return stored_member(stored, name) == nullptr; };

  if (missing("onboarding_completed")) {
    s.onboarding_completed = !s.selected_model.empty();
    changed = true;
  }
  if (missing("whats_new_last_seen_version")) {
    // Existing users have not seen this release's notes yet.
    s.whats_new_last_seen_version.clear();
    changed = true;
  }
  // Without a stored boolean the value already in the record stays and is not reported as a
  // change.
  if (missing("shortcut_activation")) {
    const json* ptt = stored_member(stored, "push_to_talk");
    if (ptt && ptt->is_boolean()) {
      s.shortcut_activation = ptt->get<bool>() ? ShortcutActivation::push_to_talk : ShortcutActivation::toggle;
      changed = true;
    }
  }
  if (missing("chinese_script")) {
    if (s.selected_language == "zh-Hans") {
      s.selected_language = "zh";
      s.chinese_script = ChineseScript::simplified;
    } else if (s.selected_language == "zh-Hant") {
      s.selected_language = "zh";
      s.chinese_script = ChineseScript::traditional;
    } else {
      s.chinese_script = ChineseScript::as_transcribed;
    }
    changed = true;
  }

  const std::uint64_t version = stored_schema_version(stored);
  // Neither this step nor the next sets `changed`; both run only for versions that also enter the
  // block below, which does.
  if (version == 0 && positive_integer(stored_member(stored, "transcribe_gpu_device")))
    s.transcribe_accelerator = TranscribeAcceleratorSetting::auto_;
  if (version <= 1) s.transcribe_gpu_device.reset();  // old index-based selectors are meaningless now
  if (version <= 2) {
    // Only a record at version 2 or lower is touched, so a 60 stored at version 3 or later is
    // kept.
    if (s.paste_delay_ms == 60) s.paste_delay_ms = 20;
    s.settings_schema_version = kCurrentSchemaVersion;
    changed = true;
  }

  // Runs at any version and must follow the reset above: a version 1 record with `gpu` and a
  // device has just lost the device, and falls back to `auto_` here.
  if (s.transcribe_accelerator == TranscribeAcceleratorSetting::gpu && !s.transcribe_gpu_device) {
    s.transcribe_accelerator = TranscribeAcceleratorSetting::auto_;
    changed = true;
  }
  if (missing("overlay_style")) {
    const json* pos = stored_member(stored, "overlay_position");
    s.overlay_style = (pos && pos->is_string() && pos->get_ref<const std::string&>() == "none") ? OverlayStyle::none
                                                                                                 : OverlayStyle::live;
    changed = true;
  }

  if (merge_default_bindings(s)) changed = true;
  return changed;
}

bool ensure_default_post_process_providers(AppSettings& s) {
  bool changed = false;
  for (const auto& def : default_post_process_providers()) {
    auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                           [&](const PostProcessProvider& p) { return p.id == def.id; });
    if (it == s.post_process_providers.end()) {
      s.post_process_providers.push_back(def);
      changed = true;
    } else if (it->supports_structured_output != def.supports_structured_output) {
      log::debug(kLogTarget, "Updating supports_structured_output for provider '{}' from {} to {}", def.id,
                 it->supports_structured_output, def.supports_structured_output);
      it->supports_structured_output = def.supports_structured_output;
      changed = true;
    }
    // emplace leaves an existing entry alone, so a stored key or model is not overwritten.
    if (s.post_process_api_keys.emplace(def.id, "").second) changed = true;
    if (s.post_process_models.emplace(def.id, "").second) changed = true;
  }
  return changed;
}

}  // namespace orvak::settings
