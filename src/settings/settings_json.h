#pragma once
// Reading settings back from parsed JSON. Reading is lenient about keys and strict about values:
// a key that names no field is skipped, an absent key takes the field's reading default, and a
// value of the wrong kind fails the whole read with one message (a Result's error). Readers never log.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "settings/settings.h"
#include "utils/result.h"

namespace orvak::settings {

// The whole record, from an object (by key) or an array (by position).
Result<AppSettings> settings_from_json_value(nlohmann::json value);

// Readers that commands of other areas use for their arguments, with the same messages.
template <class E>
Result<E> deserialize_enum(const nlohmann::json& value);
Result<LogLevel> log_level_from_json_value(const nlohmann::json& value);
Result<LogLevel> deserialize_log_level(std::string_view text);
Result<std::optional<std::string>> deserialize_transcribe_gpu_device(const nlohmann::json& value);

Result<ShortcutBinding> shortcut_binding_from_json_value(nlohmann::json value);
Result<WordReplacement> word_replacement_from_json_value(nlohmann::json value);
Result<Snippet> snippet_from_json_value(nlohmann::json value);
Result<LLMPrompt> llm_prompt_from_json_value(nlohmann::json value);
Result<PostProcessProvider> post_process_provider_from_json_value(nlohmann::json value);

// The "{kind}" text of a JSON value in reading errors ("integer `5`", "string \"x\"", "map").
std::string kind_text(const nlohmann::json& value);

}  // namespace orvak::settings

namespace orvak::settings::detail {
// Whether one member value would read for the field of that name (always true for a name that
// is no field); a failure carries the reader's message.
Status<> field_value_reads(std::string_view name, nlohmann::json value);
}  // namespace orvak::settings::detail
