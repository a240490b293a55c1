#pragma once
// Descriptions of the named types for the front-end bindings builder, from which the front
// end's typed command client and its type comments are generated. Nothing in the back end reads
// them back. The settings types are described here; the other modules' exported types are
// described with the same builders by the command surface (commands/binding_types.h).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace orvak::settings {

struct TypeRef {
  std::string name;
  std::uint64_t identity = 0;
  bool operator==(const TypeRef&) const = default;
};

// A type expression: a primitive ("string", "bool", "u8", "u16", "u32", "u64", "usize", "i32",
// "i64", "f32", "f64"), nullable T, list of T, map K to V, the empty tuple (unit), or a
// reference to a named description.
struct TypeExpr {
  enum class Kind { primitive, nullable, list, map, ref, unit };
  Kind kind = Kind::primitive;
  std::string primitive;
  std::vector<TypeExpr> parts;  // nullable/list: [T]; map: [K, V]
  TypeRef ref;
  bool operator==(const TypeExpr&) const = default;
};

struct FieldDescription {
  std::string name;
  std::string doc;
  TypeExpr type;
  bool optional = false;
  bool flatten = false;
  bool operator==(const FieldDescription&) const = default;
};

struct ValueDescription {
  std::string name;
  std::string doc;
  bool operator==(const ValueDescription&) const = default;
};

// A variant of an enumeration whose variants may carry fields.
struct VariantDescription {
  std::string name;
  std::string doc;
  std::optional<std::vector<FieldDescription>> fields;  // none: a bare name on the wire
  bool operator==(const VariantDescription&) const = default;
};

struct SourceLocation {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  bool operator==(const SourceLocation&) const = default;
};

// string_union: an enumeration of bare names. enumeration: variants that may carry fields;
// with an empty `tag` a variant with fields travels as {"Name": {fields}} (external form),
// otherwise as one object holding the tag key with the variant's name beside its fields.
struct TypeDescription {
  enum class Body { record, string_union, map, enumeration };
  std::string name;
  std::string doc;
  std::uint64_t identity = 0;
  SourceLocation location;
  Body body = Body::record;
  std::vector<FieldDescription> fields;  // record
  std::vector<ValueDescription> values;  // string union
  std::vector<TypeExpr> map_parts;       // map: key, value
  std::vector<VariantDescription> variants;  // enumeration
  std::string tag;                           // enumeration: the tag key of the internal form
  bool operator==(const TypeDescription&) const = default;
};

// Keyed by (name, identity); an entry is a finished description or a placeholder (nullopt)
// while the description is being built.
class TypeRegistry {
public:
  using Key = std::pair<std::string, std::uint64_t>;
  bool contains(const Key& key) const { return entries_.contains(key); }
  void add_placeholder(const Key& key) { entries_.emplace(key, std::nullopt); }
  void finish(const Key& key, TypeDescription d) { entries_[key] = std::move(d); }
  const TypeDescription* find(const Key& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() || !it->second ? nullptr : &*it->second;
  }
  const std::map<Key, std::optional<TypeDescription>>& entries() const { return entries_; }

private:
  std::map<Key, std::optional<TypeDescription>> entries_;
};

// Builders of descriptions, shared by every module that describes a type.
namespace describe {
TypeExpr primitive(const char* name);
TypeExpr nullable(TypeExpr inner);
TypeExpr list(TypeExpr item);
TypeExpr map(TypeExpr key, TypeExpr value);
TypeExpr unit();
TypeExpr reference(TypeRef ref);
FieldDescription field(const char* name, TypeExpr type, std::string doc = "", bool optional = false);
// Describes one named type once: a known name returns at once; otherwise a placeholder lets
// types that refer back receive the reference while `build` runs. `location` is
// "path:line:column" of the declaration.
TypeRef named(TypeRegistry& registry, std::string_view name, std::string_view location,
              const std::function<TypeDescription()>& build);
}  // namespace describe

// Describes T (and every type it names) into the registry; returns its reference. T is one of
// the 24 settings types: AppSettings, its five nested records, SecretMap and the 17 enumerations.
template <class T>
TypeRef type_definition(TypeRegistry& registry);

#define ORVAK_DESCRIBED(T) \
  template <>              \
  TypeRef type_definition<T>(TypeRegistry & registry);
ORVAK_DESCRIBED(AppSettings)
ORVAK_DESCRIBED(ShortcutBinding)
ORVAK_DESCRIBED(WordReplacement)
ORVAK_DESCRIBED(Snippet)
ORVAK_DESCRIBED(LLMPrompt)
ORVAK_DESCRIBED(PostProcessProvider)
ORVAK_DESCRIBED(SecretMap)
ORVAK_DESCRIBED(ShortcutActivation)
ORVAK_DESCRIBED(SoundTheme)
ORVAK_DESCRIBED(OverlayPosition)
ORVAK_DESCRIBED(LogLevel)
ORVAK_DESCRIBED(ModelUnloadTimeout)
ORVAK_DESCRIBED(RecordingRetentionPeriod)
ORVAK_DESCRIBED(PasteMethod)
ORVAK_DESCRIBED(ClipboardHandling)
ORVAK_DESCRIBED(AutoSubmitKey)
ORVAK_DESCRIBED(Theme)
ORVAK_DESCRIBED(KeyboardImplementation)
ORVAK_DESCRIBED(TypingTool)
ORVAK_DESCRIBED(ChineseScript)
ORVAK_DESCRIBED(TranscribeAcceleratorSetting)
ORVAK_DESCRIBED(OrtAcceleratorSetting)
ORVAK_DESCRIBED(VadBackend)
ORVAK_DESCRIBED(OverlayStyle)
#undef ORVAK_DESCRIBED

}  // namespace orvak::settings
