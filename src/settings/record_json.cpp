// The settings record and its nested records as JSON (both forms), read back by the lenient
// rules, and rendered as debug text. One table of the 66 fields drives every direction so that
// the field order and names live in one place.

#include <cmath>
#include <limits>

#include "settings/settings_json.h"
#include "settings/text_format.h"
#include "utils/text.h"

namespace orvak::settings {
namespace {

using nlohmann::json;

// Thrown inside this file only; every public reader turns it into a Result.
struct ReadFailure {
  std::string message;
};

// Throws instead of returning, so nested readers need no error checks between calls. The name
// hides orvak::fail inside this namespace, which is why code that builds a Result writes the
// qualified name.
[[noreturn]] void fail(std::string message) { throw ReadFailure{std::move(message)}; }

// For a value of the wrong JSON kind; fail_value is for the right kind with content that is not
// allowed, such as a negative number for an unsigned field.
[[noreturn]] void fail_type(const json& v, std::string_view expected) {
  fail("invalid type: " + kind_text(v) + ", expected " + std::string(expected));
}
[[noreturn]] void fail_value(const json& v, std::string_view expected) {
  fail("invalid value: " + kind_text(v) + ", expected " + std::string(expected));
}
[[noreturn]] void fail_length(std::size_t n, std::string_view expected) {
  fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// Runs a reader and turns its ReadFailure into the error of a Result. Other exceptions pass
// through, so a reader must report bad input with the fail functions only.
template <class F>
auto catching(F&& f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (ReadFailure& e) {
    return orvak::fail(std::move(e.message));
  }
}

// The JSON library has two integer kinds, and a value built in code from a signed int has the
// signed one even when it is positive, so both are tested.
bool non_negative_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Container templates are declared up front so that nested containers find each other.
template <class T>
void read(json& v, std::vector<T>& out);
template <class T>
json to_value(const std::optional<T>& o);
template <class T>
json to_value(const std::vector<T>& list);
template <class V>
json to_value(const std::map<std::string, V>& map);
template <class T>
void write_text(std::string& out, const std::optional<T>& o);
template <class T>
void write_text(std::string& out, const std::vector<T>& list);
template <class V>
void write_text(std::string& out, const std::map<std::string, V>& map);
template <class T>
void write_debug(std::string& out, const std::optional<T>& o);
template <class T>
void write_debug(std::string& out, const std::vector<T>& list);
template <class V>
void write_debug(std::string& out, const std::map<std::string, V>& map);

// ---- plain readers ----

void read(json& v, bool& out) {
  if (!v.is_boolean()) fail_type(v, "a boolean");
  out = v.get<bool>();
}
// The string is moved out, which leaves `v` changed. This is why readers take a non-const json&
// and the public entries work on their own copy.
void read(json& v, std::string& out) {
  if (!v.is_string()) fail_type(v, "a string");
  out = std::move(v.get_ref<std::string&>());
}
// Null means no value here, while the plain string reader above rejects null.
void read(json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  std::string s;
  read(v, s);
  out = std::move(s);
}
// Integers that are negative or above `max` fail as a bad value, all else as a bad type. With max
// 65535, 70000 is a bad value, while 3.0 is a bad type because the library holds it as floating
// point.
std::uint64_t read_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (!non_negative_integer(v)) fail_value(v, expected);
    auto n = v.get<std::uint64_t>();
    if (n > max) fail_value(v, expected);
    return n;
  }
  fail_type(v, expected);
}
// The narrowing cast loses nothing, since read_unsigned has already refused what is above 65535.
void read(json& v, std::optional<std::uint16_t>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  out = static_cast<std::uint16_t>(read_unsigned(v, 65535, "u16"));
}
void read(json& v, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}
void read(json& v, std::uint64_t& out) { out = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }
// Accepts the same range as the 64-bit reader and differs only in the type named by the error. It
// cannot be an overload, as the parameter type is the same, so the field table names it
// explicitly.
void read_size(json& v, std::uint64_t& out) {
  out = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}
void read(json& v, double& out) {
  if (!v.is_number()) fail_type(v, "f64");
  out = v.get<double>();
}
// Integers are converted straight to float, so they are rounded once and not a second time by way
// of double.
void read(json& v, float& out) {
  if (!v.is_number()) fail_type(v, "f32");
  if (v.is_number_unsigned()) {
    out = static_cast<float>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = static_cast<float>(v.get<std::int64_t>());
  } else {
    // A stored 1e300 is finite as a double but above the float maximum, so it becomes positive
    // infinity, and -1e300 negative infinity.
    double d = v.get<double>();
    // Out-of-range doubles saturate to infinity instead of converting undefinedly.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
      out = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    else
      out = static_cast<float>(d);
  }
}

// ---- enumerations ----

template <class E>
std::string expected_names() {
  // The names come from the same table that read_enum searches, so the error text follows the
  // table when a name is added.
  const auto& table = EnumTraits<E>::read;
  std::vector<std::string_view> names;
  names.reserve(table.size());
  for (const auto& entry : table) names.push_back(entry.name);
  return utils::expected_one_of(names);
}

// Accepts a variant in two spellings: the plain string "name", or an object with that single key
// and a null value, {"name": null}. An object with no key or several is refused before any name is
// looked up.
template <class E>
E read_enum(const json& v) {
  std::string_view name;
  const json* payload = nullptr;
  if (v.is_string()) {
    // `name` only views text held by `v`, which is not modified while the view is in use.
    name = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    name = it.key();
    payload = &it.value();
  } else {
    fail_type(v, "string or map");
  }
  for (const auto& entry : EnumTraits<E>::read) {
    // The name is matched before the payload is checked, so an unknown name with a payload is
    // reported as an unknown variant. A known name with a payload such as 1 fails as a type error.
    if (entry.name != name) continue;
    if (payload && !payload->is_null()) fail_type(*payload, "unit");
    return entry.value;
  }
  fail("unknown variant `" + std::string(name) + "`, expected " + expected_names<E>());
}

// Serves the enumerations that have no reader of their own. LogLevel has a plain overload below,
// which overload resolution prefers to this template.
template <class E>
  requires std::is_enum_v<E>
void read(json& v, E& out) {
  out = read_enum<E>(v);
}

// Matching ignores ASCII case by lowering the input only, so the names in the LogLevel table have
// to be lower-case to be found.
LogLevel read_log_level_name(std::string_view text) {
  std::string lower(text);
  // ASCII folding matches what full Unicode lower-casing would: no other character lower-cases
  // into one of the ASCII level names.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& entry : EnumTraits<LogLevel>::read)
    if (entry.name == lower) return entry.value;
  // The message quotes the text as it was given, not the lowered copy.
  fail("unknown variant `" + std::string(text) + "`, expected " + expected_names<LogLevel>());
}

// A level may be stored as a name or as a number from 1 to 5.
void read(json& v, LogLevel& out) {
  if (v.is_string()) {
    out = read_log_level_name(v.get_ref<const std::string&>());
    return;
  }
  // A negative integer does not enter this branch and is reported as a wrong type, while 0 and 6
  // are reported as wrong values.
  if (non_negative_integer(v)) {
    auto n = v.get<std::uint64_t>();
    if (n < 1 || n > 5) fail_value(v, "1-5");
    // Stored numbers start at 1 and enumerators at 0: a stored 3 becomes the enumerator with value
    // 2. Reordering LogLevel would therefore change what stored numbers mean.
    out = static_cast<LogLevel>(n - 1);
    return;
  }
  fail_type(v, "a string or integer representing log level");
}

// A number is accepted and dropped, leaving no device selected, so a record holding an index reads
// instead of failing. The migration looks at the raw stored value to learn that such a number was
// there. Booleans, arrays and objects are errors.
void read_gpu_device(json& v, std::optional<std::string>& out) {
  if (v.is_null() || v.is_number()) {
    out.reset();
    return;
  }
  if (v.is_string()) {
    out = std::move(v.get_ref<std::string&>());
    return;
  }
  fail("transcribe GPU device must be a string, integer, or null");
}

// ---- nested records ----

template <class R>
struct Member {
  std::string_view name;
  void (*read)(json&, R&);
  // Required members must come before optional ones in a table, because the array form of
  // read_record takes the first `required_count` positions as the ones that have to be present.
  bool required;
};

// Reads a nested record from either of two forms: an object, matched by member name, or an array,
// matched by position in `members`. Optional members that are absent keep the value they have in a
// value-initialised R. The first member that cannot be read makes the whole record fail.
template <class R, std::size_t N>
R read_record(json& v, const std::array<Member<R>, N>& members, std::string_view struct_name) {
  R out{};
  std::size_t required_count = 0;
  for (const auto& m : members)
    if (m.required) ++required_count;
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A key that matches no member falls out of this loop unused, so unknown keys are ignored
      // rather than refused.
      for (std::size_t i = 0; i < N; ++i) {
        if (members[i].name != it.key()) continue;
        members[i].read(it.value(), out);
        seen[i] = true;
        break;
      }
    }
    // Checked only after the whole object is read, so a member with a bad value is reported before
    // one that is missing. The first missing one in table order is named.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && members[i].required) fail("missing field `" + std::string(members[i].name) + "`");
    return out;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= n) {
        // For PostProcessProvider three of six members are required: an array of two stops at i =
        // 2 and fails with length 2, while an array of three stops at i = 3 and leaves the other
        // members at their defaults.
        if (i < required_count)
          fail_length(n, "struct " + std::string(struct_name) + " with " + std::to_string(N) + " elements");
        break;
      }
      members[i].read(v[i], out);
    }
    // The loop reads no further than N, so surplus elements have to be refused here; six elements
    // for a record of five members fail.
    if (n > N) fail_length(n, "fewer elements in array");
    return out;
  }
  fail_type(v, "struct " + std::string(struct_name));
}

// The JSON key is the C++ member name turned into text, so renaming a member changes the stored
// format. The lambda captures nothing and thus converts to the function pointer in Member, and the
// field's type picks the `read` overload.
#define ORVAK_MEMBER(R, field, required) \
  Member<R> { #field, [](json& v, R& r) { read(v, r.field); }, required }

// The order of entries is the order of the array form, here and in the tables below, so moving an
// entry changes how arrays are read.
const std::array<Member<ShortcutBinding>, 5> kBindingMembers{
    ORVAK_MEMBER(ShortcutBinding, id, true), ORVAK_MEMBER(ShortcutBinding, name, true),
    ORVAK_MEMBER(ShortcutBinding, description, true), ORVAK_MEMBER(ShortcutBinding, default_binding, true),
    ORVAK_MEMBER(ShortcutBinding, current_binding, true)};
const std::array<Member<WordReplacement>, 2> kReplacementMembers{ORVAK_MEMBER(WordReplacement, from, true),
                                                                 ORVAK_MEMBER(WordReplacement, to, true)};
const std::array<Member<Snippet>, 2> kSnippetMembers{ORVAK_MEMBER(Snippet, trigger, true),
                                                     ORVAK_MEMBER(Snippet, expansion, true)};
const std::array<Member<LLMPrompt>, 3> kPromptMembers{ORVAK_MEMBER(LLMPrompt, id, true), ORVAK_MEMBER(LLMPrompt, name, true),
                                                      ORVAK_MEMBER(LLMPrompt, prompt, true)};
// The last three may be left out of stored data and then keep their defaults.
const std::array<Member<PostProcessProvider>, 6> kProviderMembers{
    ORVAK_MEMBER(PostProcessProvider, id, true),
    ORVAK_MEMBER(PostProcessProvider, label, true),
    ORVAK_MEMBER(PostProcessProvider, base_url, true),
    ORVAK_MEMBER(PostProcessProvider, allow_base_url_edit, false),
    ORVAK_MEMBER(PostProcessProvider, models_endpoint, false),
    ORVAK_MEMBER(PostProcessProvider, supports_structured_output, false)};
#undef ORVAK_MEMBER

// These overloads have to stand above the container templates below: the call to `read` inside a
// template body finds only the overloads declared before it, apart from those in the namespaces of
// its argument types.
void read(json& v, ShortcutBinding& out) { out = read_record(v, kBindingMembers, "ShortcutBinding"); }
void read(json& v, WordReplacement& out) { out = read_record(v, kReplacementMembers, "WordReplacement"); }
void read(json& v, Snippet& out) { out = read_record(v, kSnippetMembers, "Snippet"); }
void read(json& v, LLMPrompt& out) { out = read_record(v, kPromptMembers, "LLMPrompt"); }
void read(json& v, PostProcessProvider& out) { out = read_record(v, kProviderMembers, "PostProcessProvider"); }

// Limits what a list reserves up front to 1 MiB of elements, whatever length the input has. With
// 32-byte elements that is 32768; a longer list still reads and grows as it is filled.
constexpr std::size_t kReserveBytes = 1 << 20;

// Elements are collected in a local list, and `out` is replaced only once all have been read. One
// bad element fails the whole list and leaves `out` as it was, though strings may already have
// been moved out of `v`.
template <class T>
void read(json& v, std::vector<T>& out) {
  if (!v.is_array()) fail_type(v, "a sequence");
  std::vector<T> list;
  list.reserve(std::min(v.size(), kReserveBytes / sizeof(T)));
  for (auto& element : v) {
    T item{};
    read(element, item);
    list.push_back(std::move(item));
  }
  out = std::move(list);
}

// The stored map replaces `out` as a whole and is not merged with what was there. Default bindings
// absent from a stored map are added later by merge_default_bindings. The map type is a parameter
// so that SecretMap shares this code.
template <class Map>
void read_map(json& v, Map& out) {
  if (!v.is_object()) fail_type(v, "a map");
  Map map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    typename Map::mapped_type item{};
    read(it.value(), item);
    map.emplace(it.key(), std::move(item));
  }
  out = std::move(map);
}
void read(json& v, std::map<std::string, ShortcutBinding>& out) { read_map(v, out); }
void read(json& v, std::map<std::string, std::string>& out) { read_map(v, out); }
void read(json& v, SecretMap& out) { read_map(v, out); }
// Null and an empty array stay distinct: null gives no list, [] gives a list with no entries.
void read(json& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  std::vector<std::string> list;
  read(v, list);
  out = std::move(list);
}

// ---- value form ----

// Record writers are declared first so that the container templates below find them.
json to_value(const ShortcutBinding& b);
json to_value(const WordReplacement& r);
json to_value(const Snippet& s);
json to_value(const LLMPrompt& p);
json to_value(const PostProcessProvider& p);
void write_text(std::string& out, const ShortcutBinding& b);
void write_text(std::string& out, const WordReplacement& r);
void write_text(std::string& out, const Snippet& s);
void write_text(std::string& out, const LLMPrompt& p);
void write_text(std::string& out, const PostProcessProvider& p);
void write_debug(std::string& out, const ShortcutBinding& b);
void write_debug(std::string& out, const WordReplacement& r);
void write_debug(std::string& out, const Snippet& s);
void write_debug(std::string& out, const LLMPrompt& p);
void write_debug(std::string& out, const PostProcessProvider& p);

// A string literal passed to to_value would land here, because a pointer converts to bool in
// preference to std::string, and would be stored as true. Pass a std::string.
json to_value(bool b) { return b; }
json to_value(const std::string& s) { return s; }
json to_value(std::uint16_t n) { return static_cast<std::uint64_t>(n); }
json to_value(std::uint32_t n) { return static_cast<std::uint64_t>(n); }
json to_value(std::uint64_t n) { return n; }
// JSON has no spelling for NaN or infinity, so both become null, as they do in the text form.
json to_value(double d) { return std::isfinite(d) ? json(d) : json(nullptr); }
// Widening shows the float's exact value: 0.1f is stored as about 0.10000000149011612. The text
// form hands the float itself to json_number.
json to_value(float f) { return to_value(static_cast<double>(f)); }
template <class E>
  requires std::is_enum_v<E>
json to_value(E e) {
  // Reading goes by the EnumTraits table and writing by written_name, so each written name has to
  // be in that table or a saved record would not read back.
  return std::string(written_name(e));
}
template <class T>
json to_value(const std::optional<T>& o) {
  // An empty optional becomes null, which the readers for optional fields turn back into an empty
  // one.
  return o ? to_value(*o) : json(nullptr);
}
template <class T>
json to_value(const std::vector<T>& list) {
  // Starting from an explicit array makes an empty list [] rather than null, which the list reader
  // would refuse. The map writer below starts from an object for the same reason.
  json a = json::array();
  for (const auto& item : list) a.push_back(to_value(item));
  return a;
}
template <class V>
json to_value(const std::map<std::string, V>& map) {
  json o = json::object();
  for (const auto& [k, v] : map) o[k] = to_value(v);
  return o;
}
// The cast selects the plain map writer; without it this function would call itself without end.
// The secrets are written in full here and in the text form, and only the debug form masks them.
json to_value(const SecretMap& map) { return to_value(static_cast<const std::map<std::string, std::string>&>(map)); }
// The member names are repeated by hand in the value, text and debug writers and in the Member
// table, so a new member of a nested record has to be added in all four.
json to_value(const ShortcutBinding& b) {
  return json{{"id", b.id},
              {"name", b.name},
              {"description", b.description},
              {"default_binding", b.default_binding},
              {"current_binding", b.current_binding}};
}
json to_value(const WordReplacement& r) { return json{{"from", r.from}, {"to", r.to}}; }
json to_value(const Snippet& s) { return json{{"trigger", s.trigger}, {"expansion", s.expansion}}; }
json to_value(const LLMPrompt& p) { return json{{"id", p.id}, {"name", p.name}, {"prompt", p.prompt}}; }
// models_endpoint goes through to_value so that an empty optional becomes null.
json to_value(const PostProcessProvider& p) {
  return json{{"id", p.id},
              {"label", p.label},
              {"base_url", p.base_url},
              {"allow_base_url_edit", p.allow_base_url_edit},
              {"models_endpoint", to_value(p.models_endpoint)},
              {"supports_structured_output", p.supports_structured_output}};
}

// ---- text form (compact, declaration order) ----

void write_text(std::string& out, bool b) { out += b ? "true" : "false"; }
// Strings are quoted and escaped by the helper; appending them directly would break the text at
// the first quote mark inside a value.
void write_text(std::string& out, const std::string& s) { utils::append_json_quoted(out, s); }
void write_text(std::string& out, std::uint16_t n) { out += std::to_string(n); }
void write_text(std::string& out, std::uint32_t n) { out += std::to_string(n); }
void write_text(std::string& out, std::uint64_t n) { out += std::to_string(n); }
void write_text(std::string& out, double d) { out += std::isfinite(d) ? text::json_number(d) : "null"; }
void write_text(std::string& out, float f) { out += std::isfinite(f) ? text::json_number(f) : "null"; }
template <class E>
  requires std::is_enum_v<E>
void write_text(std::string& out, E e) {
  utils::append_json_quoted(out, written_name(e));
}
template <class T>
void write_text(std::string& out, const std::optional<T>& o) {
  if (o)
    write_text(out, *o);
  else
    out += "null";
}
template <class T>
void write_text(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_text(out, list[i]);
  }
  out += ']';
}
template <class V>
void write_text(std::string& out, const std::map<std::string, V>& map) {
  out += '{';
  bool first = true;
  // std::map iterates in key order, so equal maps give equal text.
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    utils::append_json_quoted(out, k);
    out += ':';
    write_text(out, v);
  }
  out += '}';
}
// As in the value form, the cast prevents endless recursion and the secrets are written in full.
void write_text(std::string& out, const SecretMap& map) {
  write_text(out, static_cast<const std::map<std::string, std::string>&>(map));
}

// Writes `"name":value` members of a record in the order given.
struct TextObject {
  std::string& out;
  bool first = true;
  // The braces are tied to the object's lifetime: the constructor writes the opening one and the
  // destructor the closing one. Used as a temporary, it closes at the end of the full statement,
  // after the last chained member, giving {"from":"a","to":"b"}. A named variable would hold the
  // closing brace back until its scope ends.
  explicit TextObject(std::string& o) : out(o) { out += '{'; }
  ~TextObject() { out += '}'; }
  template <class T>
  TextObject& member(std::string_view name, const T& value) {
    if (!first) out += ',';
    first = false;
    utils::append_json_quoted(out, name);
    out += ':';
    write_text(out, value);
    return *this;
  }
};

// Members are written in the order of kBindingMembers, though the reader finds them by name and
// does not depend on it.
void write_text(std::string& out, const ShortcutBinding& b) {
  TextObject(out)
      .member("id", b.id)
      .member("name", b.name)
      .member("description", b.description)
      .member("default_binding", b.default_binding)
      .member("current_binding", b.current_binding);
}
void write_text(std::string& out, const WordReplacement& r) { TextObject(out).member("from", r.from).member("to", r.to); }
void write_text(std::string& out, const Snippet& s) {
  TextObject(out).member("trigger", s.trigger).member("expansion", s.expansion);
}
void write_text(std::string& out, const LLMPrompt& p) {
  TextObject(out).member("id", p.id).member("name", p.name).member("prompt", p.prompt);
}
void write_text(std::string& out, const PostProcessProvider& p) {
  TextObject(out)
      .member("id", p.id)
      .member("label", p.label)
      .member("base_url", p.base_url)
      .member("allow_base_url_edit", p.allow_base_url_edit)
      .member("models_endpoint", p.models_endpoint)
      .member("supports_structured_output", p.supports_structured_output);
}

// ---- debug text ----

void write_debug(std::string& out, bool b) { out += b ? "true" : "false"; }
// Uses the debug quoting helper, not the JSON one, so debug text is not meant to be parsed back as
// JSON.
void write_debug(std::string& out, const std::string& s) { utils::append_debug_quoted(out, s); }
void write_debug(std::string& out, std::uint16_t n) { out += std::to_string(n); }
void write_debug(std::string& out, std::uint32_t n) { out += std::to_string(n); }
void write_debug(std::string& out, std::uint64_t n) { out += std::to_string(n); }
// There is no test for finite values as in the JSON writers, so NaN and infinity reach
// debug_number.
void write_debug(std::string& out, double d) { out += text::debug_number(d); }
void write_debug(std::string& out, float f) { out += text::debug_number(f); }
template <class E>
  requires std::is_enum_v<E>
void write_debug(std::string& out, E e) {
  out += debug_name(e);
}
template <class T>
void write_debug(std::string& out, const std::optional<T>& o) {
  // An empty optional prints None and a filled one wraps its value, as in Some("x"), so an absent
  // string can be told from an empty one.
  if (!o) {
    out += "None";
    return;
  }
  out += "Some(";
  write_debug(out, *o);
  out += ')';
}
template <class T>
void write_debug(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    write_debug(out, list[i]);
  }
  out += ']';
}
template <class V>
void write_debug(std::string& out, const std::map<std::string, V>& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    utils::append_debug_quoted(out, k);
    out += ": ";
    write_debug(out, v);
  }
  out += '}';
}
// API keys never reach a log line: a present key shows as "[REDACTED]", an empty one as "".
void write_debug(std::string& out, const SecretMap& map) {
  // Map keys are still printed; only the values are hidden. The protection hangs on the SecretMap
  // type: a field changed to a plain std::map would use the template above, which prints values.
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    utils::append_debug_quoted(out, k);
    out += v.empty() ? ": \"\"" : ": \"[REDACTED]\"";
  }
  out += '}';
}

// Works like TextObject, with the closing brace written by the destructor of the temporary:
// WordReplacement { from: "a", to: "b" }. Field names are not quoted.
struct DebugRecord {
  std::string& out;
  bool first = true;
  DebugRecord(std::string& o, std::string_view type_name) : out(o) {
    out += type_name;
    out += " { ";
  }
  ~DebugRecord() { out += " }"; }
  template <class T>
  DebugRecord& field(std::string_view name, const T& value) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    write_debug(out, value);
    return *this;
  }
};

void write_debug(std::string& out, const ShortcutBinding& b) {
  DebugRecord(out, "ShortcutBinding")
      .field("id", b.id)
      .field("name", b.name)
      .field("description", b.description)
      .field("default_binding", b.default_binding)
      .field("current_binding", b.current_binding);
}
void write_debug(std::string& out, const WordReplacement& r) {
  DebugRecord(out, "WordReplacement").field("from", r.from).field("to", r.to);
}
void write_debug(std::string& out, const Snippet& s) {
  DebugRecord(out, "Snippet").field("trigger", s.trigger).field("expansion", s.expansion);
}
void write_debug(std::string& out, const LLMPrompt& p) {
  DebugRecord(out, "LLMPrompt").field("id", p.id).field("name", p.name).field("prompt", p.prompt);
}
void write_debug(std::string& out, const PostProcessProvider& p) {
  DebugRecord(out, "PostProcessProvider")
      .field("id", p.id)
      .field("label", p.label)
      .field("base_url", p.base_url)
      .field("allow_base_url_edit", p.allow_base_url_edit)
      .field("models_endpoint", p.models_endpoint)
      .field("supports_structured_output", p.supports_structured_output);
}

// ---- the field table of AppSettings ----

struct Field {
  std::string_view name;
  // Throws ReadFailure for a value it cannot take and may move strings out of the json it is
  // given. It writes only its own field, which lets a single field be tested alone.
  void (*read)(json&, AppSettings&);
  json (*value)(const AppSettings&);
  void (*text)(std::string&, const AppSettings&);
  void (*debug)(std::string&, const AppSettings&);
  // Reading default where it differs from the member initialiser; null otherwise.
  void (*missing)(AppSettings&);
};

// Builds one table row from a member name, so key, reader and the three writers cannot drift
// apart. `reader` replaces the usual overload where the field's type alone does not pick the right
// one, and `missing_fn` sets the value for an absent key. Renaming the AppSettings member renames
// the stored key.
#define ORVAK_FIELD_WITH(f, reader, missing_fn)                            \
  Field {                                                                  \
    #f, [](json& v, AppSettings& s) { reader(v, s.f); },                   \
        [](const AppSettings& s) { return to_value(s.f); },                \
        [](std::string& o, const AppSettings& s) { write_text(o, s.f); },  \
        [](std::string& o, const AppSettings& s) { write_debug(o, s.f); }, \
        missing_fn                                                         \
  }
#define ORVAK_FIELD(f) ORVAK_FIELD_WITH(f, read, nullptr)

// The row order fixes the text and debug output and the positions of the array form, so a row
// inserted in the middle shifts how arrays are read. The size 66 is repeated in the `met` arrays
// below and has to change with it. A size larger than the number of rows would leave rows with
// null function pointers, which the writers would call.
const std::array<Field, 66> kFields{
    ORVAK_FIELD(settings_schema_version),
    ORVAK_FIELD(bindings),
    ORVAK_FIELD(shortcut_activation),
    ORVAK_FIELD(hold_threshold_ms),
    ORVAK_FIELD(audio_feedback),
    ORVAK_FIELD(audio_feedback_volume),
    ORVAK_FIELD(sound_theme),
    ORVAK_FIELD(start_hidden),
    ORVAK_FIELD(autostart_enabled),
    ORVAK_FIELD(update_checks_enabled),
    ORVAK_FIELD(show_whats_new_on_update),
    ORVAK_FIELD(whats_new_last_seen_version),
    ORVAK_FIELD(selected_model),
    ORVAK_FIELD(onboarding_completed),
    ORVAK_FIELD(always_on_microphone),
    ORVAK_FIELD(selected_microphone),
    ORVAK_FIELD(selected_channel),
    ORVAK_FIELD(clamshell_microphone),
    ORVAK_FIELD(selected_output_device),
    ORVAK_FIELD(translate_to_english),
    ORVAK_FIELD(selected_language),
    ORVAK_FIELD(overlay_position),
    ORVAK_FIELD(overlay_offset),
    ORVAK_FIELD(debug_mode),
    ORVAK_FIELD(log_level),
    ORVAK_FIELD(custom_words),
    ORVAK_FIELD(word_replacements),
    ORVAK_FIELD(snippets),
    ORVAK_FIELD(model_unload_timeout),
    ORVAK_FIELD(word_correction_threshold),
    ORVAK_FIELD_WITH(history_limit, read_size, nullptr),
    ORVAK_FIELD(recording_retention_period),
    ORVAK_FIELD(paste_method),
    ORVAK_FIELD(clipboard_handling),
    ORVAK_FIELD(auto_submit),
    ORVAK_FIELD(auto_submit_key),
    ORVAK_FIELD(post_process_enabled),
    ORVAK_FIELD(post_process_provider_id),
    ORVAK_FIELD_WITH(post_process_providers, read,
                     [](AppSettings& s) { s.post_process_providers = default_post_process_providers(); }),
    ORVAK_FIELD_WITH(post_process_api_keys, read,
                     [](AppSettings& s) { s.post_process_api_keys = default_post_process_api_keys(); }),
    ORVAK_FIELD_WITH(post_process_models, read,
                     [](AppSettings& s) { s.post_process_models = default_post_process_models(); }),
    ORVAK_FIELD_WITH(post_process_prompts, read,
                     [](AppSettings& s) { s.post_process_prompts = default_post_process_prompts(); }),
    ORVAK_FIELD(post_process_selected_prompt_id),
    ORVAK_FIELD_WITH(mute_while_recording, read, [](AppSettings& s) { s.mute_while_recording = false; }),
    ORVAK_FIELD(append_trailing_space),
    ORVAK_FIELD_WITH(app_language, read, [](AppSettings& s) { s.app_language = default_app_language(); }),
    ORVAK_FIELD(theme),
    ORVAK_FIELD(experimental_enabled),
    ORVAK_FIELD(lazy_stream_close),
    ORVAK_FIELD(keyboard_implementation),
    ORVAK_FIELD(show_tray_icon),
    ORVAK_FIELD(paste_delay_ms),
    ORVAK_FIELD(paste_delay_after_ms),
    ORVAK_FIELD(reliable_paste),
    ORVAK_FIELD(typing_tool),
    ORVAK_FIELD(external_script_path),
    ORVAK_FIELD(filler_word_removal_enabled),
    ORVAK_FIELD(custom_filler_words),
    ORVAK_FIELD_WITH(chinese_script, read, [](AppSettings& s) { s.chinese_script = ChineseScript::as_transcribed; }),
    ORVAK_FIELD(transcribe_accelerator),
    ORVAK_FIELD(ort_accelerator),
    ORVAK_FIELD_WITH(transcribe_gpu_device, read_gpu_device, nullptr),
    ORVAK_FIELD(extra_recording_buffer_ms),
    ORVAK_FIELD(vad_enabled),
    ORVAK_FIELD(vad_backend),
    ORVAK_FIELD(overlay_style),
};
#undef ORVAK_FIELD
#undef ORVAK_FIELD_WITH

// Returns a pointer into kFields, from which read_object works out the row index; nullptr means an
// unknown name.
const Field* find_field(std::string_view name) {
  for (const auto& f : kFields)
    if (f.name == name) return &f;
  return nullptr;
}

// A record whose every field holds the member initialiser; reading starts from it.
AppSettings blank_record() {
  AppSettings s;
  // A record without `bindings` therefore reads with none, and merge_default_bindings supplies the
  // defaults afterwards.
  s.bindings.clear();
  return s;
}

// Applies to absent fields only. A key that was present counts as met even if its value was null,
// so an explicit null is not replaced by the default. Rows without a `missing` function keep the
// member initialiser.
void fill_missing(AppSettings& s, const std::array<bool, 66>& met) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!met[i] && kFields[i].missing) kFields[i].missing(s);
}

// Unknown keys are skipped, so a record with fields this program does not have still reads. One
// known field with a bad value fails the whole record.
AppSettings read_object(json& v) {
  AppSettings s = blank_record();
  std::array<bool, 66> met{};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Field* f = find_field(it.key());
    if (!f) continue;
    // The distance from the start of the table is the row number: the pointer for `bindings`, the
    // second row, gives 1.
    auto index = static_cast<std::size_t>(f - kFields.data());
    if (met[index]) fail("duplicate field `" + it.key() + "`");
    f->read(it.value(), s);
    met[index] = true;
  }
  fill_missing(s, met);
  return s;
}

// Elements are taken by table position. No length is too short: with ten elements, rows 0 to 9 are
// read and the rest get their defaults from fill_missing.
AppSettings read_array(json& v) {
  AppSettings s = blank_record();
  std::array<bool, 66> met{};
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < kFields.size() && i < n; ++i) {
    kFields[i].read(v[i], s);
    met[i] = true;
  }
  // Tested after the first 66 elements have been read, so a bad element among them is reported in
  // place of the length.
  if (n > kFields.size()) fail_length(n, "fewer elements in array");
  fill_missing(s, met);
  return s;
}

}  // namespace

// ---- public entries ----

std::string kind_text(const json& v) {
  // Describes a value for error messages. Both integer kinds read the same, while arrays and
  // objects are named by kind only, without their content.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + text::debug_number(v.get<double>()) + "`";
    // The string's content becomes part of the message, quoted and escaped, so errors built from
    // it repeat the stored text.
    case json::value_t::string: {
      std::string out = "string ";
      utils::append_debug_quoted(out, v.get_ref<const std::string&>());
      return out;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Covers the kinds that are not ordinary JSON values, binary and discarded.
    default: return "bytes";
  }
}

// Takes the value by copy or move because the readers empty its strings as they go. An array is
// read by position and an object by name; any other kind is an error.
Result<AppSettings> settings_from_json_value(json value) {
  return catching([&]() -> AppSettings {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    fail_type(value, "struct AppSettings");
  });
}

// The salvage step uses this to test a member without re-reading the whole record: the record
// reader treats fields independently, so a base of readable members plus one new member reads
// as a whole exactly when that member's value reads.
Status<> detail::field_value_reads(std::string_view name, json value) {
  const Field* f = find_field(name);
  // An unknown name succeeds, in step with read_object, which ignores such keys.
  if (!f) return done;
  try {
    // The record only gives the reader somewhere to write and is then discarded.
    AppSettings scratch;
    f->read(value, scratch);
    return done;
  } catch (ReadFailure& e) {
    return orvak::fail(std::move(e.message));
  }
}

// The template body lives in this source file, so other files can link only to the instantiations
// listed below. A new enumeration needs its own line there.
template <class E>
Result<E> deserialize_enum(const json& value) {
  return catching([&] { return read_enum<E>(value); });
}
template Result<ShortcutActivation> deserialize_enum(const json&);
template Result<SoundTheme> deserialize_enum(const json&);
template Result<OverlayPosition> deserialize_enum(const json&);
template Result<ModelUnloadTimeout> deserialize_enum(const json&);
template Result<RecordingRetentionPeriod> deserialize_enum(const json&);
template Result<PasteMethod> deserialize_enum(const json&);
template Result<ClipboardHandling> deserialize_enum(const json&);
template Result<AutoSubmitKey> deserialize_enum(const json&);
template Result<Theme> deserialize_enum(const json&);
template Result<KeyboardImplementation> deserialize_enum(const json&);
template Result<TypingTool> deserialize_enum(const json&);
template Result<ChineseScript> deserialize_enum(const json&);
template Result<TranscribeAcceleratorSetting> deserialize_enum(const json&);
template Result<OrtAcceleratorSetting> deserialize_enum(const json&);
template Result<VadBackend> deserialize_enum(const json&);
template Result<OverlayStyle> deserialize_enum(const json&);

// Separate from deserialize_enum because a log level also accepts numbers and any letter case.
Result<LogLevel> log_level_from_json_value(const json& value) {
  return catching([&] {
    // `read` needs a json it may modify, so the caller's const value is copied first.
    json copy = value;
    LogLevel level{};
    read(copy, level);
    return level;
  });
}
// Takes names only: the text "3" is looked up as a name and not as a number.
Result<LogLevel> deserialize_log_level(std::string_view text) {
  return catching([&] { return read_log_level_name(text); });
}
// Success with an empty optional, given for null or a number, is distinct from failure, given for
// kinds such as a boolean or an object.
Result<std::optional<std::string>> deserialize_transcribe_gpu_device(const json& value) {
  return catching([&] {
    json copy = value;
    std::optional<std::string> out;
    read_gpu_device(copy, out);
    return out;
  });
}

// Defines a public function that reads one nested record with the same overload the full record
// uses, so both accept the same forms. `value` is its own copy, which the reader may empty.
#define ORVAK_NESTED_READER(fn, R)                         \
  Result<R> fn(json value) {                           \
    return catching([&] {                                  \
      R out{};                                             \
      read(value, out);                                    \
      return out;                                          \
    });                                                    \
  }
ORVAK_NESTED_READER(shortcut_binding_from_json_value, ShortcutBinding)
ORVAK_NESTED_READER(word_replacement_from_json_value, WordReplacement)
ORVAK_NESTED_READER(snippet_from_json_value, Snippet)
ORVAK_NESTED_READER(llm_prompt_from_json_value, LLMPrompt)
ORVAK_NESTED_READER(post_process_provider_from_json_value, PostProcessProvider)
#undef ORVAK_NESTED_READER

json AppSettings::to_json_value() const {
  json object = json::object();
  for (const auto& f : kFields) object[std::string(f.name)] = f.value(*this);
  return object;
}

// Writes the text directly, without building a json value, so that fields come out in table order
// and without spaces.
std::string AppSettings::serialize() const {
  std::string out;
  // Saves repeated growth while appending; the text may become longer than this.
  out.reserve(4096);
  out += '{';
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i) out += ',';
    utils::append_json_quoted(out, kFields[i].name);
    out += ':';
    kFields[i].text(out, *this);
  }
  out += '}';
  return out;
}

// Follows the table like serialize, but with debug spelling. Fields held as SecretMap are masked
// by their overload, and other fields print in full.
std::string AppSettings::debug_text() const {
  std::string out = "AppSettings { ";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i) out += ", ";
    out += kFields[i].name;
    out += ": ";
    kFields[i].debug(out, *this);
  }
  out += " }";
  return out;
}

// Uses the same writer as the full record, so a binding looks the same alone as inside
// AppSettings::serialize.
std::string ShortcutBinding::serialize() const {
  std::string out;
  write_text(out, *this);
  return out;
}
std::string LLMPrompt::serialize() const {
  std::string out;
  write_text(out, *this);
  return out;
}

}  // namespace orvak::settings
