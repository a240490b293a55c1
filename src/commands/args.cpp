#include "commands/args.h"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace orvak::commands {

struct Args::Impl {
  std::string command;
  nlohmann::json object;

  std::string error(std::string_view key, std::string_view what) const {
    return fmt::format("Invalid argument '{}' for command '{}': {}", key, command, what);
  }
  Result<const nlohmann::json*> get(std::string_view key) const {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("Missing argument '{}' for command '{}'", key, command));
    return &*it;
  }
};

Args::Args(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

Result<Args> Args::parse(std::string_view command, std::string_view args_json) {
  auto impl = std::make_unique<Impl>();
  impl->command = std::string(command);
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    impl->object = nlohmann::json::object();
  } else {
    impl->object = nlohmann::json::parse(args_json, nullptr, false);
    if (!impl->object.is_object())
      return fail(fmt::format("Invalid arguments for command '{}': expected a JSON object", command));
  }
  return Args(std::move(impl));
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) return fail(impl_->error(key, "expected a boolean"));
  return (*v)->get<bool>();
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  // The reader keeps integers written without fraction or exponent as integers; "12.5",
  // "1e3" and negative numbers do not qualify.
  if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
  return fail(impl_->error(key, "expected a non-negative integer"));
}

namespace {

// The reader keeps integers written without fraction or exponent as integers; a value beyond
// 2^64-1 or below -2^63 becomes a float and is refused with the fractions.
std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

Result<std::int64_t> Args::i64(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (auto i = as_i64(**v)) return *i;
  return fail(impl_->error(key, "expected a signed 64-bit integer"));
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  auto it = impl_->object.find(key);
  if (it == impl_->object.end() || it->is_null()) return std::optional<std::int64_t>();
  if (auto i = as_i64(*it)) return std::optional<std::int64_t>(*i);
  return fail(impl_->error(key, "expected a signed 64-bit integer or null"));
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  auto it = impl_->object.find(key);
  if (it == impl_->object.end() || it->is_null()) return std::optional<std::uint64_t>();
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  return fail(impl_->error(key, "expected a non-negative integer or null"));
}

Result<double> Args::number(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_number()) return fail(impl_->error(key, "expected a number"));
  return (*v)->get<double>();
}

Result<std::string> Args::string(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) return fail(impl_->error(key, "expected a string"));
  return (*v)->get<std::string>();
}

Result<std::vector<std::string>> Args::strings(std::initializer_list<std::string_view> keys) const {
  std::vector<std::string> out;
  for (auto key : keys) {
    auto v = string(key);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto it = impl_->object.find(key);
  if (it == impl_->object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(impl_->error(key, "expected a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::vector<std::string>> Args::string_list(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_array()) return fail(impl_->error(key, "expected a list of strings"));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    if (!item.is_string()) return fail(impl_->error(key, "expected a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::vector<std::string>>> Args::records(std::string_view key,
                                                            std::initializer_list<std::string_view> fields) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  std::string expected = "expected a list of objects with the string fields";
  for (auto f : fields) expected += fmt::format(" '{}'", f);
  if (!(*v)->is_array()) return fail(impl_->error(key, expected));
  std::vector<std::vector<std::string>> out;
  for (const auto& item : **v) {
    if (!item.is_object()) return fail(impl_->error(key, expected));
    std::vector<std::string> row;
    for (auto f : fields) {
      auto field = item.find(f);
      if (field == item.end() || !field->is_string()) return fail(impl_->error(key, expected));
      row.push_back(field->get<std::string>());
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::size_t> Args::one_of(std::string_view key, std::span<const std::string_view> names) const {
  auto text = string(key);
  if (!text) return fail(text.error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return i;
  }
  std::string list;
  for (auto n : names) list += fmt::format("{}'{}'", list.empty() ? "" : ", ", n);
  return fail(impl_->error(key, fmt::format("unknown value '{}', expected one of {}", *text, list)));
}

shell::CommandResult answer(const Status<>& status) {
  if (status) return shell::CommandResult::success("null");
  return shell::CommandResult::failure(status.error());
}

shell::CommandResult answer_json(const Result<std::string>& value) {
  if (value) return shell::CommandResult::success(*value);
  return shell::CommandResult::failure(value.error());
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_list(const std::vector<std::string>& items) {
  return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvak::commands
