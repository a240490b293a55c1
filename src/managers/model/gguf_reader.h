#pragma once
// The parsing core of the GGUF metadata reader, exposed for tests: parses bytes that have
// already been read from the head of a file.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "managers/model/gguf_metadata.h"

namespace orvak::managers::model {

enum class GgufType : std::uint32_t {
  U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7, String = 8, Array = 9,
  U64 = 10, I64 = 11, F64 = 12,
};

struct GgufValue;
using GgufArray = std::vector<GgufValue>;
struct GgufValue {
  GgufType type = GgufType::U8;
  std::variant<std::uint64_t, std::int64_t, double, bool, std::string, GgufArray> data;
};

struct GgufParseError {
  enum class Kind { Truncated, Malformed };
  Kind kind = Kind::Malformed;
  std::uint64_t needed = 0;  // Truncated: the offset the parse needed
  std::string_view text;     // Malformed: which rule was broken
};

using GgufKeyMap = std::map<std::string, GgufValue, std::less<>>;

struct GgufParse {
  std::optional<GgufKeyMap> keys;  // set when the parse succeeded
  std::optional<GgufParseError> error;
  bool bad_header = false;  // wrong magic, version or pair count: no retry helps
};

GgufParse parse_gguf_head(std::string_view bytes);
std::optional<bool> gguf_bool(const GgufKeyMap& keys, std::string_view key);
GgufMetadata gguf_metadata_from_keys(const GgufKeyMap& keys);

}  // namespace orvak::managers::model
