#pragma once
// Reading a front-end command's arguments. The page sends one JSON object; each parameter is
// looked up under its key and must have its declared type before the command runs. A missing
// key or a value of the wrong type is an argument error whose text names the key and the
// command, and the command does not run.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"
#include "utils/result.h"

namespace orvak::commands {

class Args {
public:
  // Fails when the text is not a JSON object (an empty text counts as no arguments).
  static Result<Args> parse(std::string_view command, std::string_view args_json);
  ~Args();
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;

  Result<bool> boolean(std::string_view key) const;
  // A non-negative JSON integer (no fraction, no exponent).
  Result<std::uint64_t> u64(std::string_view key) const;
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
  // A string that is one of `names` exactly; answers its position.
  Result<std::size_t> one_of(std::string_view key, std::span<const std::string_view> names) const;

private:
  struct Impl;
  explicit Args(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The answer of a command whose body returns nothing or an error text.
shell::CommandResult answer(const Status<>& status);
// The answer of a command with a JSON value (already written as text) or an error text.
shell::CommandResult answer_json(const Result<std::string>& value);
// A JSON string of `text`, for commands that answer a plain string.
std::string json_string(std::string_view text);
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace orvak::commands
