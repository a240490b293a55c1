/*
 * Reads the JSON arguments of a front-end command into C++ types and writes the command's answer
 * back as JSON text. Args::parse keeps both the parsed value and the sent text; the named readers
 * check presence, then type, then range, and the get<T> specializations map each declared type
 * onto those readers. Failures are returned as text through invalid_args, so they share one
 * wording. Readers do not change the stored arguments, so they can be called in any order and
 * repeatedly.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/binding_types.h"
#include "settings/settings.h"
#include "settings/settings_json.h"
#include "utils/strict_json.h"
#include "utils/text.h"

namespace orvak::commands {

using nlohmann::json;

// The parameters come as command, then key, while the text names the key first: ("save", "id",
// "bad") gives "invalid args `id` for command `save`: bad".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Holds one argument object with the context its errors need. It is filled once, by parse() or
// optional_objects(), and the readers then use it through const methods. Pointers from find() and
// get() point into `object`, and stay valid when the owning Args is moved, because only the
// unique_ptr changes hands.
struct Args::Impl {
  std::string command;
  json object;
  // The arguments as sent: a record's own reader gets its text from here, with every member
  // (a repeated one included) as the caller wrote it.
  std::string raw;
  // For the objects of an argument list: the argument they belong to, which every error names.
  std::optional<std::string> outer_key;

  // Inside a list element the given key is replaced by the list's own: a bad `id` within `items`
  // is reported against `items`.
  std::string invalid(std::string_view key, std::string_view detail) const {
    return invalid_args(command, outer_key ? std::string_view(*outer_key) : key, detail);
  }
  std::string wrong_type(std::string_view key, const json& value, std::string_view expected) const {
    return invalid(key, fmt::format("invalid type: {}, expected {}", settings::kind_text(value), expected));
  }
  // The value under `key`, or nothing when it is absent (or the arguments are no object).
  const json* find(std::string_view key) const {
    // Arguments such as null or [1] pass parse(), so this check is what makes them behave as an
    // object without keys.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // A key holding JSON null gives a non-null pointer here. Required readers therefore reject
    // null as a wrong type, not as a missing key; none() is what puts the two together.
    return it == object.end() ? nullptr : &*it;
  }
  Result<const json*> get(std::string_view key) const {
    const json* v = find(key);
    if (!v) {
      // The wording depends on the level: a list element lacks a "field", the command itself lacks
      // a "required key".
      if (outer_key) return fail(invalid(key, fmt::format("missing field `{}`", key)));
      return fail(invalid(key, fmt::format("command {} missing required key {}", command, key)));
    }
    // The Result wraps a pointer, so callers write **v for the value and (*v)-> for its members.
    return v;
  }
  // A JSON integer from 0 to `max` (no fraction, no exponent), named `type` in the messages.
  Result<std::uint64_t> unsigned_up_to(std::string_view key, std::uint64_t max, std::string_view type) const {
    auto v = get(key);
    if (!v) return fail(v.error());
    // The comparison is made in 64 bits before any narrowing. With a maximum of 65535, 65535 is
    // returned, while 70000 falls through to the range error instead of wrapping to 4464.
    if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() <= max) return (*v)->get<std::uint64_t>();
    // is_number_integer() is true for signed and unsigned values alike, so both -1 and a too large
    // 70000 land here as "invalid value". What is left, such as 12.5 or "7", is a wrong type.
    if ((*v)->is_number_integer())
      return fail(invalid(key, fmt::format("invalid value: {}, expected {}", settings::kind_text(**v), type)));
    return fail(wrong_type(key, **v, type));
  }
  // An object, as its JSON text.
  Result<std::string> object_text(std::string_view key) const {
    auto v = get(key);
    if (!v) return fail(v.error());
    // The type is checked on the parsed value first, so the raw text is looked up just for a key
    // known to hold an object.
    if (!(*v)->is_object()) return fail(wrong_type(key, **v, "a map"));
    // The sent text is preferred because the parsed object has already dropped repeated members.
    // The dump below is the fallback for list elements, which carry no raw text; its replace
    // handler substitutes invalid UTF-8 where the default one would throw.
    if (auto text = raw_member(key)) return *text;
    return (*v)->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The last member named `key` of the sent arguments, as written (the one the parsed object
  // kept); none when the text is not at hand.
  std::optional<std::string> raw_member(std::string_view key) const {
    // Raw text belongs to the top level alone. An element of a list has just its parsed object, so
    // its caller falls back to dumping that.
    if (raw.empty() || outer_key) return std::nullopt;
    auto node = utils::strict_json::parse(raw);
    if (!node || node->kind != utils::strict_json::Kind::Object) return std::nullopt;
    // Going backwards finds the last duplicate, the same one the parsed object holds: for
    // {"q":{"a":1},"q":{"a":2}} the result is {"a":2}. Taking the first would let the type check
    // and the returned text concern different members.
    for (std::size_t i = node->keys.size(); i-- > 0;) {
      if (node->keys[i] != key) continue;
      const auto& member = node->items[i];
      // begin and end are offsets into `raw`, with end exclusive, so the slice keeps the caller's
      // spacing and member order.
      return raw.substr(member.begin, member.end - member.begin);
    }
    return std::nullopt;
  }
  // Null or absent.
  bool none(std::string_view key) const {
    const json* v = find(key);
    return !v || v->is_null();
  }
};

Args::Args(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The destructor and the moves are defaulted here and not in the header, because unique_ptr needs
// the complete Impl to delete it. A moved-from Args holds a null impl_, which the readers
// dereference, so it may only be assigned to or destroyed.
Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

Result<Args> Args::parse(std::string_view command, std::string_view args_json) {
  auto impl = std::make_unique<Impl>();
  impl->command = std::string(command);
  // Blank text counts as a call without arguments: optional readers give none and required ones
  // report the missing key. `raw` stays empty in this case.
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    impl->object = json::object();
  } else {
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value. It must
    // be tested before use, which the next line does.
    impl->object = json::parse(args_json, nullptr, false);
    if (impl->object.is_discarded())
      return fail(fmt::format("invalid args for command `{}`: the arguments are not JSON", command));
    // Kept only after a successful parse, so raw_member() works on text that has already been
    // accepted as JSON.
    impl->raw = std::string(args_json);
  }
  return Args(std::move(impl));
}

std::string Args::invalid(std::string_view key, std::string_view detail) const { return impl_->invalid(key, detail); }

Result<bool> Args::boolean(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  // There is no coercion: 1, "true" and null are all refused.
  if (!(*v)->is_boolean()) return fail(impl_->wrong_type(key, **v, "a boolean"));
  return (*v)->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  // The optional readers share this shape: absent or null gives an empty optional, and anything
  // else goes through the required reader. A present value of the wrong type is therefore an error
  // and is not treated as absent.
  if (impl_->none(key)) return std::optional<bool>();
  auto v = boolean(key);
  if (!v) return fail(v.error());
  return std::optional<bool>(*v);
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  // The reader keeps integers written without fraction or exponent as integers; "12.5" and
  // "1e3" are floating point, and a negative integer is a value out of range.
  if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
  if ((*v)->is_number_integer())
    return fail(impl_->invalid(key, fmt::format("invalid value: {}, expected u64", settings::kind_text(**v))));
  return fail(impl_->wrong_type(key, **v, "u64"));
}

Result<std::optional<std::int32_t>> Args::optional_i32(std::string_view key) const {
  if (impl_->none(key)) return std::optional<std::int32_t>();
  // find() cannot return null here, because none() has already answered for an absent key.
  const json& v = *impl_->find(key);
  if (!v.is_number_integer()) return fail(impl_->wrong_type(key, v, "i32"));
  // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
  // compared in its own type. Reading 18446744073709551615 as signed would give -1 and pass the
  // range test. So 2147483647 fits, 2147483648 does not, and -2147483648 does.
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                        : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) return fail(impl_->invalid(key, fmt::format("invalid value: {}, expected i32", settings::kind_text(v))));
  // After the range check neither cast can change the value.
  return std::optional<std::int32_t>(static_cast<std::int32_t>(v.get<std::int64_t>()));
}

namespace {

// The reader keeps integers written without fraction or exponent as integers; a value beyond
// 2^64-1 or below -2^63 becomes a float and is refused with the fractions.
std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted. One more still parses as unsigned, but
    // would turn negative in the cast below.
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
  // as_i64() gives nothing for two reasons, told apart here: an unsigned value is an integer that
  // is too large, anything else is a fraction or not a number.
  if ((*v)->is_number_unsigned())
    return fail(impl_->invalid(key, fmt::format("invalid value: {}, expected i64", settings::kind_text(**v))));
  return fail(impl_->wrong_type(key, **v, "i64"));
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  if (impl_->none(key)) return std::optional<std::int64_t>();
  auto v = i64(key);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  if (impl_->none(key)) return std::optional<std::uint64_t>();
  auto v = u64(key);
  if (!v) return fail(v.error());
  return std::optional<std::uint64_t>(*v);
}

Result<double> Args::number(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_number()) return fail(impl_->wrong_type(key, **v, "f64"));
  // Integers are accepted too, so 3 reads as 3.0. Beyond 2^53 an integer may be rounded to the
  // nearest double.
  return (*v)->get<double>();
}

Result<std::string> Args::string(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) return fail(impl_->wrong_type(key, **v, "a string"));
  return (*v)->get<std::string>();
}

Result<std::vector<std::string>> Args::strings(std::initializer_list<std::string_view> keys) const {
  std::vector<std::string> out;
  // The result has one entry per key in the same order, so callers can pick values by position.
  // The first failure ends the loop and no partial list is returned.
  for (auto key : keys) {
    auto v = string(key);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  if (impl_->none(key)) return std::optional<std::string>();
  auto v = string(key);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<std::vector<std::string>> Args::string_list(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_array()) return fail(impl_->wrong_type(key, **v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    // One bad item fails the whole list, a null item included; the error names the list's key, not
    // the item's position. An empty array gives an empty list, while an absent key is an error.
    if (!item.is_string()) return fail(impl_->wrong_type(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::vector<std::string>>> Args::records(std::string_view key,
                                                            std::initializer_list<std::string_view> fields) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_array()) return fail(impl_->wrong_type(key, **v, "a sequence"));
  std::vector<std::vector<std::string>> out;
  for (const auto& item : **v) {
    if (!item.is_object()) return fail(impl_->wrong_type(key, item, "a map"));
    std::vector<std::string> row;
    // Each row gets exactly one string per requested field, in that order, whatever the order in
    // the object. The typed readers below index rows as r[0] and r[1] on the strength of this.
    // Members that were not asked for are ignored.
    for (auto f : fields) {
      auto field = item.find(f);
      // The error is filed under the list's key and the missing field appears in the detail, as
      // with list elements read through their own Args.
      if (field == item.end()) return fail(impl_->invalid(key, fmt::format("missing field `{}`", f)));
      if (!field->is_string()) return fail(impl_->wrong_type(key, *field, "a string"));
      row.push_back(field->get<std::string>());
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<Args>> Args::optional_objects(std::string_view key) const {
  std::vector<Args> out;
  if (impl_->none(key)) return out;
  const json& v = *impl_->find(key);
  if (!v.is_array()) return fail(impl_->wrong_type(key, v, "a sequence"));
  for (const auto& item : v) {
    if (!item.is_object()) return fail(impl_->wrong_type(key, item, "a map"));
    auto impl = std::make_unique<Impl>();
    impl->command = impl_->command;
    // The element is copied, so the returned Args do not depend on this one staying alive.
    impl->object = item;
    // The outermost name is passed down. For a list `parts` inside an element of `items`, errors
    // in the parts still name `items`, the argument that the command declares.
    impl->outer_key = impl_->outer_key ? *impl_->outer_key : std::string(key);
    out.push_back(Args(std::move(impl)));
  }
  return out;
}

Result<std::size_t> Args::one_of(std::string_view key, std::span<const std::string_view> names) const {
  auto text = string(key);
  if (!text) return fail(text.error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The comparison is exact, case included. The answer is a zero-based position, which
    // written_enum() turns into an enumerator.
    if (names[i] == *text) return i;
  }
  return fail(impl_->invalid(key, fmt::format("unknown variant `{}`, expected {}", *text, utils::expected_one_of(names))));
}

// --- typed reading ---

namespace {

template <class E>
Result<E> written_enum(const Args& args, std::string_view key) {
  const auto& names = settings::EnumTraits<E>::written;
  auto index = args.one_of(key, std::span<const std::string_view>(names.data(), names.size()));
  if (!index) return fail(index.error());
  // The cast relies on `written` listing the names in enumerator order, with the values running
  // from 0. Reordering one without the other would silently select a different setting.
  return static_cast<E>(*index);
}

}  // namespace

template <>
Result<bool> Args::get<bool>(std::string_view key) const {
  return boolean(key);
}
template <>
Result<std::uint16_t> Args::get<std::uint16_t>(std::string_view key) const {
  // The helper has compared the value with the 16-bit maximum, so the narrowing below loses
  // nothing.
  auto v = impl_->unsigned_up_to(key, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!v) return fail(v.error());
  return static_cast<std::uint16_t>(*v);
}
template <>
Result<std::uint32_t> Args::get<std::uint32_t>(std::string_view key) const {
  auto v = impl_->unsigned_up_to(key, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return fail(v.error());
  return static_cast<std::uint32_t>(*v);
}
template <>
Result<std::uint64_t> Args::get<std::uint64_t>(std::string_view key) const {
  return u64(key);
}
template <>
Result<USize> Args::get<USize>(std::string_view key) const {
  // The limit follows the platform: where size_t has 64 bits every unsigned JSON integer fits, and
  // where it has 32 bits a value such as 4294967296 is refused.
  auto v = impl_->unsigned_up_to(key, std::numeric_limits<std::size_t>::max(), "usize");
  if (!v) return fail(v.error());
  return USize{static_cast<std::size_t>(*v)};
}
template <>
Result<std::int64_t> Args::get<std::int64_t>(std::string_view key) const {
  return i64(key);
}
template <>
Result<double> Args::get<double>(std::string_view key) const {
  return number(key);
}
template <>
Result<float> Args::get<float>(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  if (!(*v)->is_number()) return fail(impl_->wrong_type(key, **v, "f32"));
  // The value is read as a double and then converted to float precision, so 0.1 becomes roughly
  // 0.100000001.
  return static_cast<float>((*v)->get<double>());
}
template <>
Result<std::string> Args::get<std::string>(std::string_view key) const {
  return string(key);
}
template <>
Result<std::vector<std::string>> Args::get<std::vector<std::string>>(std::string_view key) const {
  return string_list(key);
}
template <>
Result<std::vector<settings::WordReplacement>> Args::get<std::vector<settings::WordReplacement>>(
    std::string_view key) const {
  // The field order here decides the meaning of the row: r[0] is "from" and r[1] is "to". Swapping
  // the names would reverse the replacements without a compile error, since both are strings.
  auto rows = records(key, {"from", "to"});
  if (!rows) return fail(rows.error());
  std::vector<settings::WordReplacement> out;
  for (auto& r : *rows) out.push_back({std::move(r[0]), std::move(r[1])});
  return out;
}
template <>
Result<std::vector<settings::Snippet>> Args::get<std::vector<settings::Snippet>>(std::string_view key) const {
  // As with word replacements, position carries the meaning: r[0] is the trigger and r[1] the
  // expansion.
  auto rows = records(key, {"trigger", "expansion"});
  if (!rows) return fail(rows.error());
  std::vector<settings::Snippet> out;
  for (auto& r : *rows) out.push_back({std::move(r[0]), std::move(r[1])});
  return out;
}

// Each enumeration needs its own explicit specialization of get, and the macro writes it. The
// argument is the bare name, since the macro adds settings:: itself.
#define ORVAK_WRITTEN_ENUM(E)                                                 \
  template <>                                                                 \
  Result<settings::E> Args::get<settings::E>(std::string_view key) const {    \
    return written_enum<settings::E>(*this, key);                             \
  }
// These three accept a string with exact case, through one_of(). An enumeration added here also
// needs its reader declared in the header and its declared_type text below.
ORVAK_WRITTEN_ENUM(ShortcutActivation)
ORVAK_WRITTEN_ENUM(VadBackend)
ORVAK_WRITTEN_ENUM(TranscribeAcceleratorSetting)
#undef ORVAK_WRITTEN_ENUM

// These three are read exactly as the stored settings record reads its field: a name as a string
// or as the only key of an object, with the record reader's texts.
#define ORVAK_RECORD_ENUM(E)                                                  \
  template <>                                                                 \
  Result<settings::E> Args::get<settings::E>(std::string_view key) const {    \
    auto v = impl_->get(key);                                                 \
    if (!v) return fail(v.error());                                           \
    auto value = settings::deserialize_enum<settings::E>(**v);                \
    if (!value) return fail(impl_->invalid(key, value.error()));              \
    return *value;                                                            \
  }
ORVAK_RECORD_ENUM(ChineseScript)
ORVAK_RECORD_ENUM(OrtAcceleratorSetting)
ORVAK_RECORD_ENUM(ModelUnloadTimeout)
#undef ORVAK_RECORD_ENUM

// A text compared without regard to case, or 1 (trace) to 5 (error).
template <>
Result<settings::LogLevel> Args::get<settings::LogLevel>(std::string_view key) const {
  auto v = impl_->get(key);
  if (!v) return fail(v.error());
  const auto& names = settings::EnumTraits<settings::LogLevel>::written;
  if ((*v)->is_string()) {
    const std::string text = (*v)->get<std::string>();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (utils::ascii_lower(text) == names[i]) return static_cast<settings::LogLevel>(i);
    return fail(impl_->invalid(
        key, fmt::format("unknown variant `{}`, expected {}", text,
                         utils::expected_one_of(std::span<const std::string_view>(names.data(), names.size())))));
  }
  // Numbers count from 1 and positions from 0, hence the subtraction: 1 selects the first name and
  // 5 the fifth. Testing for at least 1 first keeps 0 from wrapping around in the unsigned
  // subtraction.
  if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() >= 1 && (*v)->get<std::uint64_t>() <= names.size())
    return static_cast<settings::LogLevel>((*v)->get<std::uint64_t>() - 1);
  // Integers outside the range, such as 0, 6 or -1, get the range message; 2.5, true or null get
  // the type message below.
  if ((*v)->is_number_integer())
    return fail(impl_->invalid(key, fmt::format("invalid value: {}, expected 1-5", settings::kind_text(**v))));
  return fail(impl_->wrong_type(key, **v, "a string or integer representing log level"));
}

// The macro checks only that the argument is an object and hands on its text. The fields stay
// unread here, so a wrong field comes to light in the module that parses the text; invalid_args()
// lets that module report it in the same form.
#define ORVAK_RECORD(TAG)                                                                          \
  template <>                                                                                      \
  Result<RecordArg<types::TAG>> Args::get<RecordArg<types::TAG>>(std::string_view key) const {     \
    auto text = impl_->object_text(key);                                                           \
    if (!text) return fail(text.error());                                                          \
    return RecordArg<types::TAG>{std::move(*text)};                                                \
  }
// The tag types are never instantiated by RecordArg, so their forward declarations in the header
// are enough.
ORVAK_RECORD(NoteQuery)
ORVAK_RECORD(NotetakerSettings)
#undef ORVAK_RECORD

#define ORVAK_OPTIONAL(T)                                                                   \
  template <>                                                                               \
  Result<std::optional<T>> Args::get<std::optional<T>>(std::string_view key) const {        \
    if (impl_->none(key)) return std::optional<T>();                                        \
    auto v = get<T>(key);                                                                   \
    if (!v) return fail(v.error());                                                         \
    return std::optional<T>(std::move(*v));                                                 \
  }
ORVAK_OPTIONAL(bool)
ORVAK_OPTIONAL(std::uint16_t)
ORVAK_OPTIONAL(std::uint32_t)
ORVAK_OPTIONAL(std::uint64_t)
ORVAK_OPTIONAL(USize)
ORVAK_OPTIONAL(std::int64_t)
ORVAK_OPTIONAL(double)
ORVAK_OPTIONAL(std::string)
#undef ORVAK_OPTIONAL

// --- declared types ---

#define ORVAK_DECLARED(T, TEXT) \
  template <>                   \
  std::string declared_type<T>() { return TEXT; }
ORVAK_DECLARED(bool, "bool")
ORVAK_DECLARED(std::uint16_t, "u16")
ORVAK_DECLARED(std::uint32_t, "u32")
ORVAK_DECLARED(std::uint64_t, "u64")
ORVAK_DECLARED(USize, "usize")
ORVAK_DECLARED(std::int64_t, "i64")
ORVAK_DECLARED(float, "f32")
ORVAK_DECLARED(double, "f64")
ORVAK_DECLARED(std::string, "string")
ORVAK_DECLARED(std::vector<std::string>, "list<string>")
ORVAK_DECLARED(std::vector<settings::WordReplacement>, "list<WordReplacement>")
ORVAK_DECLARED(std::vector<settings::Snippet>, "list<Snippet>")
ORVAK_DECLARED(settings::ShortcutActivation, "ShortcutActivation")
ORVAK_DECLARED(settings::VadBackend, "VadBackend")
ORVAK_DECLARED(settings::ChineseScript, "ChineseScript")
ORVAK_DECLARED(settings::TranscribeAcceleratorSetting, "TranscribeAcceleratorSetting")
ORVAK_DECLARED(settings::OrtAcceleratorSetting, "OrtAcceleratorSetting")
ORVAK_DECLARED(settings::ModelUnloadTimeout, "ModelUnloadTimeout")
ORVAK_DECLARED(settings::LogLevel, "LogLevel")
ORVAK_DECLARED(RecordArg<types::NoteQuery>, "NoteQuery")
ORVAK_DECLARED(RecordArg<types::NotetakerSettings>, "NotetakerSettings")
ORVAK_DECLARED(std::optional<bool>, "nullable<bool>")
ORVAK_DECLARED(std::optional<std::uint16_t>, "nullable<u16>")
ORVAK_DECLARED(std::optional<std::uint32_t>, "nullable<u32>")
ORVAK_DECLARED(std::optional<std::uint64_t>, "nullable<u64>")
ORVAK_DECLARED(std::optional<USize>, "nullable<usize>")
ORVAK_DECLARED(std::optional<std::int64_t>, "nullable<i64>")
ORVAK_DECLARED(std::optional<double>, "nullable<f64>")
ORVAK_DECLARED(std::optional<std::string>, "nullable<string>")
#undef ORVAK_DECLARED

shell::CommandResult answer(const Status<>& status) {
  // A command without a result still answers with valid JSON, the literal null.
  if (status) return shell::CommandResult::success("null");
  return shell::CommandResult::failure(status.error());
}

shell::CommandResult answer_json(const Result<std::string>& value) {
  // The text is passed on as it stands, without a check or quoting. Callers must supply finished
  // JSON; a plain string has to go through json_string() first.
  if (value) return shell::CommandResult::success(*value);
  return shell::CommandResult::failure(value.error());
}

std::string json_string(std::string_view text) {
  // Building a json string value first makes dump() add the quotes and escapes, so a"b becomes
  // "a\"b". Non-ASCII text stays as UTF-8, and invalid bytes are replaced where the default
  // handler would throw.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_string_list(const std::vector<std::string>& items) {
  // An empty vector gives [], and invalid UTF-8 in an item is replaced in the same way as in
  // json_string().
  return json(items).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvak::commands
