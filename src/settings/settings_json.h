#pragma once
// Reading settings back from parsed JSON. Reading is lenient about keys and strict about values:
// a key that names no field is skipped, an absent key takes the field's reading default, and a
// value of the wrong kind fails the whole read with one message. Readers never log.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "settings/settings.h"

namespace orvak::settings {

// A value or the one message of a failed read.
template <class T>
class ReadResult {
public:
  ReadResult(T value) : value_(std::move(value)) {}
  static ReadResult failure(std::string message) {
    ReadResult r;
    r.error_ = std::move(message);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

private:
  ReadResult() = default;
  std::optional<T> value_;
  std::string error_;
};

// The whole record, from an object (by key) or an array (by position).
ReadResult<AppSettings> settings_from_json_value(nlohmann::json value);

// Readers that commands of other areas use for their arguments, with the same messages.
template <class E>
ReadResult<E> deserialize_enum(const nlohmann::json& value);
ReadResult<LogLevel> log_level_from_json_value(const nlohmann::json& value);
ReadResult<LogLevel> deserialize_log_level(std::string_view text);
ReadResult<std::optional<std::string>> deserialize_transcribe_gpu_device(const nlohmann::json& value);

ReadResult<ShortcutBinding> shortcut_binding_from_json_value(nlohmann::json value);
ReadResult<WordReplacement> word_replacement_from_json_value(nlohmann::json value);
ReadResult<Snippet> snippet_from_json_value(nlohmann::json value);
ReadResult<LLMPrompt> llm_prompt_from_json_value(nlohmann::json value);
ReadResult<PostProcessProvider> post_process_provider_from_json_value(nlohmann::json value);

// The "{kind}" text of a JSON value in reading errors ("integer `5`", "string \"x\"", "map").
std::string kind_text(const nlohmann::json& value);

}  // namespace orvak::settings

namespace orvak::settings::detail {
// Whether one member value would read for the field of that name (always true for a name that
// is no field); the message of the failure goes to *error.
bool field_value_reads(std::string_view name, nlohmann::json value, std::string* error);
}  // namespace orvak::settings::detail
