// The catalog's strict reader: unknown keys are skipped, duplicate and missing keys and values
// of the wrong type are errors that name the key or the expected type, with line and column.

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "catalog/catalog.h"
#include "utils/number_text.h"
#include "utils/strict_json.h"

namespace orvak::catalog {
namespace {

namespace sj = orvak::utils::strict_json;
using Value = sj::Node;
using sj::Kind;

// A reading failure: the message and the offset it points at. Catalog errors count columns in
// characters, and a value's position is its first character.
struct Failure {
  std::string message;
  std::size_t offset;
};

// Offsets handed to position_suffix lie one past the start of what they point at: a value whose
// begin is 10 is reported with 11. The duplicate-key error adds the same 1.
std::size_t at_start(const Value& v) { return v.begin + 1; }

// Throwing lets the nested readers return plain values without checking each step; parse_catalog
// catches the Failure and turns it into an error result.
[[noreturn]] void wrong_type(const Value& v, std::string_view expected) {
  throw Failure{fmt::format("invalid type: {}, expected {}", sj::describe(v), expected), at_start(v)};
}

std::string read_string(const Value& v) {
  if (v.kind != Kind::String) wrong_type(v, "a string");
  return v.text;
}

bool read_bool(const Value& v) {
  if (v.kind != Kind::Bool) wrong_type(v, "a boolean");
  return v.boolean;
}

// Works from the number's text, so the range is checked against T itself. A value of another kind
// is an invalid type, while an integer that does not fit is an invalid value.
template <class T>
T read_unsigned(const Value& v, std::string_view type_name) {
  if (v.kind != Kind::Int) wrong_type(v, type_name);
  if (!v.text.empty() && v.text[0] == '-') {
    // JSON permits -0, which is read as 0, while -1 fails below. The sign is handled here because
    // from_chars does not accept a minus for an unsigned type.
    if (v.text == "-0") return 0;
    throw Failure{fmt::format("invalid value: integer `{}`, expected {}", v.text, type_name), at_start(v)};
  }
  T out{};
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  // Overflow sets ec, and an early stop leaves p short of the end. 4294967296 fails here as a
  // 32-bit value but is accepted as a 64-bit one.
  if (ec != std::errc() || p != v.text.data() + v.text.size())
    throw Failure{fmt::format("invalid value: integer `{}`, expected {}", v.text, type_name), at_start(v)};
  return out;
}

// Integers are accepted as well, so 85 and 85.0 read the same.
float read_f32(const Value& v) {
  if (v.kind != Kind::Int && v.kind != Kind::Float) wrong_type(v, "f32");
  return static_cast<float>(utils::parse_double(v.text).value_or(0.0));
}

std::vector<std::string> read_string_list(const Value& v) {
  if (v.kind != Kind::Array) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) out.push_back(read_string(item));
  return out;
}

// Walks the members of one object: every known key at most once, unknown keys skipped, and a
// missing required key reported at the object's end.
class Fields {
public:
  // Keeps a reference, so the node must outlive this object. A node that is not an object fails
  // here, before any member is read.
  Fields(const Value& obj, std::string_view expected) : obj_(obj) {
    if (obj.kind != Kind::Object) wrong_type(obj, expected);
  }

  // The value of a key, or null when absent. Fails on a second occurrence.
  const Value* get(std::string_view key) {
    const Value* found = nullptr;
    // The scan goes on after a match, since stopping there would miss a duplicate. The same index
    // in keys, items and key_offsets belongs to one member. Only the requested key is compared, so
    // a repeated unknown key passes this check.
    for (std::size_t i = 0; i < obj_.keys.size(); ++i) {
      if (obj_.keys[i] != key) continue;
      if (found) throw Failure{fmt::format("duplicate field `{}`", key), obj_.key_offsets[i] + 1};
      found = &obj_.items[i];
    }
    return found;
  }
  const Value& required(std::string_view key) {
    const Value* v = get(key);
    if (!v) throw Failure{fmt::format("missing field `{}`", key), obj_.end};
    return *v;
  }
  // Absent or null gives nothing.
  const Value* optional(std::string_view key) {
    // Null counts as absent only through this method; get and required return the null node, which
    // the typed readers then reject.
    const Value* v = get(key);
    if (v && v->kind == Kind::Null) return nullptr;
    return v;
  }

private:
  const Value& obj_;
};

// Members are read in a fixed order, so with several mistakes the one reported is the first in
// this order, not necessarily the first in the text.
QuantFile read_quant_file(const Value& v) {
  Fields f(v, "struct QuantFile");
  QuantFile q;
  q.filename = read_string(f.required("filename"));
  q.quant = read_string(f.required("quant"));
  q.size_bytes = read_unsigned<std::uint64_t>(f.required("size_bytes"), "u64");
  if (const Value* s = f.optional("sha256")) q.sha256 = read_string(*s);
  return q;
}

CatalogCaps read_caps(const Value& v) {
  Fields f(v, "struct CatalogCaps");
  CatalogCaps c;
  c.streaming = read_bool(f.required("streaming"));
  c.translate = read_bool(f.required("translate"));
  c.lang_detect = read_bool(f.required("lang_detect"));
  return c;
}

CatalogModel read_model(const Value& v) {
  Fields f(v, "struct CatalogModel");
  CatalogModel m;
  m.id = read_string(f.required("id"));
  // An absent revision stays empty here and becomes "main" in build_catalog_entries.
  if (const Value* r = f.optional("revision")) m.revision = read_string(*r);
  m.name = read_string(f.required("name"));
  m.description = read_string(f.required("description"));
  if (const Value* a = f.optional("architecture")) m.architecture = read_string(*a);
  m.languages = read_string_list(f.required("languages"));
  m.capabilities = read_caps(f.required("capabilities"));
  if (const Value* s = f.optional("speed_score")) m.speed_score = read_f32(*s);
  if (const Value* s = f.optional("accuracy_score")) m.accuracy_score = read_f32(*s);
  const Value& files = f.required("files");
  // An empty array is accepted, and default_quant_file then returns null for the model.
  if (files.kind != Kind::Array) wrong_type(files, "a sequence");
  m.files.reserve(files.items.size());
  for (const auto& item : files.items) m.files.push_back(read_quant_file(item));
  if (const Value* d = f.optional("default_quant")) m.default_quant = read_string(*d);
  if (const Value* r = f.optional("recommended_rank")) m.recommended_rank = read_unsigned<std::uint32_t>(*r, "u32");
  // Uses get rather than optional, so an explicit null is an error while an absent key keeps the
  // default of false.
  if (const Value* r = f.get("recommended")) m.recommended = read_bool(*r);
  return m;
}

Catalog read_catalog(const Value& v) {
  Fields f(v, "struct Catalog");
  Catalog c;
  // Absent mirrors leave an empty list, but an explicit null fails as the wrong type.
  if (const Value* m = f.get("mirrors")) c.mirrors = read_string_list(*m);
  const Value& models = f.required("models");
  if (models.kind != Kind::Array) wrong_type(models, "a sequence");
  c.models.reserve(models.items.size());
  // One bad model fails the whole catalog; no partial list is returned.
  for (const auto& item : models.items) c.models.push_back(read_model(item));
  return c;
}

}  // namespace

// Syntax errors arrive as a result from the JSON parser and schema errors as a thrown Failure.
// Both get their line and column from the same text, so it must be the very text that was parsed.
Result<Catalog> parse_catalog(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return fail(doc.error().message + sj::position_suffix(text, doc.error().offset, sj::Columns::Characters));
  try {
    return read_catalog(*doc);
  } catch (const Failure& f) {
    return fail(f.message + sj::position_suffix(text, f.offset, sj::Columns::Characters));
  }
}

}  // namespace orvak::catalog
