#pragma once
// A strict JSON reader of our own for the protocol: it keeps duplicate keys (so that record
// decoders can refuse them), limits nesting, and reports errors with line and column.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvak::protocol::json {

enum class Kind { Null, Bool, Int, Float, String, Array, Object };

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // decoded string, or the number's literal text
  std::vector<Node> items;                 // array elements, or object values
  std::vector<std::string> keys;           // object keys, parallel to items
  size_t end = 0;                          // offset just past the value
};

// A decode failure: message plus the byte offset where decoding stopped.
struct Error : std::runtime_error {
  Error(std::string msg, size_t at) : std::runtime_error(std::move(msg)), offset(at) {}
  size_t offset;
};

// Parses exactly one JSON value (whitespace around it allowed). Throws Error.
Node parse(std::string_view text, int nesting_limit);

// " at line L column C" for an offset into text.
std::string position_suffix(std::string_view text, size_t offset);

// The value as the JSON reader's messages describe it: "null", "integer `5`", ...
std::string describe(const Node& n);

}  // namespace orvak::protocol::json
