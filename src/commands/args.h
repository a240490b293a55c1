#pragma once
// Reading a front-end command's arguments. The page sends one JSON object; each parameter is
// looked up under its key and must have its declared type before the command runs. A missing
// key or a value of the wrong type is an argument error, and the command does not run:
//   invalid args `{key}` for command `{command}`: command {command} missing required key {key}
//   invalid args `{key}` for command `{command}`: invalid type: {found}, expected {wanted}
// (or "invalid value: …" / "unknown variant …" for a value of the right type that does not fit).
// Arguments that are null, empty or not an object carry no keys.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/enums.h"
#include "shell/window.h"
#include "utils/result.h"

namespace orvak::settings {
struct WordReplacement;
struct Snippet;
}  // namespace orvak::settings
namespace orvak::commands::types {
struct NoteQuery;
struct NotetakerSettings;
}  // namespace orvak::commands::types

namespace orvak::commands {

// The size type of page sizes and limits: declared as usize, apart from u64.
struct USize {
  std::size_t value = 0;
  bool operator==(const USize&) const = default;
};
// A record argument that its owning module reads itself: the object's JSON text. `Tag` names
// the exported type (commands/binding_types.h).
template <class Tag>
struct RecordArg {
  std::string json;
};

class Args {
public:
  // Fails only when the text is not JSON at all.
  static Result<Args> parse(std::string_view command, std::string_view args_json);
  ~Args();
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;

  Result<bool> boolean(std::string_view key) const;
  // A boolean or null; an absent key counts as null.
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  // A non-negative JSON integer (no fraction, no exponent).
  Result<std::uint64_t> u64(std::string_view key) const;
  // A JSON integer within i32, or null; an absent key counts as null.
  Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
  // A JSON integer from -2^63 to 2^63-1 (no fraction, no exponent).
  Result<std::int64_t> i64(std::string_view key) const;
  // The same two, or none when the key is absent or null.
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  // Any JSON number.
  Result<double> number(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  // Several string arguments, read in the order given (the first bad one answers).
  Result<std::vector<std::string>> strings(std::initializer_list<std::string_view> keys) const;
  // A string or null; an absent key counts as null.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::vector<std::string>> string_list(std::string_view key) const;
  // An array of objects, each holding every one of `fields` as a string; one row per object
  // with the fields in the order asked.
  Result<std::vector<std::vector<std::string>>> records(std::string_view key,
                                                        std::initializer_list<std::string_view> fields) const;
  // An array of objects or null (absent counts as null: no objects), each read with the same
  // reader; errors inside them name `key`.
  Result<std::vector<Args>> optional_objects(std::string_view key) const;
  // A string that is one of `names` exactly; answers its position.
  Result<std::size_t> one_of(std::string_view key, std::span<const std::string_view> names) const;

  // Typed reading of one argument, for every type a command declares: bool; u16, u32, u64,
  // USize, i64 (integers written without fraction or exponent, within the type's range); f32,
  // f64; string; the settings enumerations (by their written names; `LogLevel` also as 1-5 and
  // without regard to case); lists of strings, word replacements and snippets; RecordArg
  // objects; and std::optional of these, where a missing key and null are both absent. A type
  // outside this list does not link.
  template <class T>
  Result<T> get(std::string_view key) const;

  // The argument error for `key` with a detail of the caller's (a value that fits no rule of
  // its own, read by another reader such as the settings record's).
  std::string invalid(std::string_view key, std::string_view detail) const;

private:
  struct Impl;
  explicit Args(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "invalid args `{key}` for command `{command}`: {detail}": the rejection of an argument that a
// module's own reader refused after the table read it as a record.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

// The readers Args::get has (defined in args.cpp).
#define ORVAK_ARGS_READER(T) \
  template <>                \
  Result<T> Args::get<T>(std::string_view key) const;
#define ORVAK_ARGS_READERS(T) ORVAK_ARGS_READER(T) ORVAK_ARGS_READER(std::optional<T>)
ORVAK_ARGS_READERS(bool)
ORVAK_ARGS_READERS(std::uint16_t)
ORVAK_ARGS_READERS(std::uint32_t)
ORVAK_ARGS_READERS(std::uint64_t)
ORVAK_ARGS_READERS(USize)
ORVAK_ARGS_READERS(std::int64_t)
ORVAK_ARGS_READERS(double)
ORVAK_ARGS_READERS(std::string)
ORVAK_ARGS_READER(float)
ORVAK_ARGS_READER(std::vector<std::string>)
ORVAK_ARGS_READER(std::vector<settings::WordReplacement>)
ORVAK_ARGS_READER(std::vector<settings::Snippet>)
ORVAK_ARGS_READER(settings::ShortcutActivation)
ORVAK_ARGS_READER(settings::VadBackend)
ORVAK_ARGS_READER(settings::ChineseScript)
ORVAK_ARGS_READER(settings::TranscribeAcceleratorSetting)
ORVAK_ARGS_READER(settings::OrtAcceleratorSetting)
ORVAK_ARGS_READER(settings::ModelUnloadTimeout)
ORVAK_ARGS_READER(settings::LogLevel)
ORVAK_ARGS_READER(RecordArg<types::NoteQuery>)
ORVAK_ARGS_READER(RecordArg<types::NotetakerSettings>)
#undef ORVAK_ARGS_READERS
#undef ORVAK_ARGS_READER

// The declared type of an argument type as the binding registry writes it (bindings::type_text):
// "u16", "nullable<string>", "list<WordReplacement>", "VadBackend", ...
template <class T>
std::string declared_type();

// The answer of a command whose body returns nothing or an error text.
shell::CommandResult answer(const Status<>& status);
// The answer of a command with a JSON value (already written as text) or an error text.
shell::CommandResult answer_json(const Result<std::string>& value);
// A JSON string of `text`, for commands that answer a plain string.
std::string json_string(std::string_view text);
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace orvak::commands
