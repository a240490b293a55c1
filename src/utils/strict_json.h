#pragma once
// The strict JSON reader for records whose errors name the exact rule and place: it keeps
// every object member in file order (duplicate keys included, so that record readers can
// refuse them), keeps numbers as their literal text, limits nesting, and reports a failure with
// the byte offset where reading stopped. Callers turn offsets into " at line L column C".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvak::utils::strict_json {

enum class Kind { Null, Bool, Int, Float, String, Array, Object };

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                  // decoded string, or the number's literal text
  std::vector<Node> items;           // array elements, or object values
  std::vector<std::string> keys;     // object keys, parallel to items
  std::vector<size_t> key_offsets;   // offset of each key's opening quote, parallel to keys
  size_t begin = 0;                  // offset of the value's first byte
  size_t end = 0;                    // offset just past the value
};

// A syntax error: the reader's message and the byte offset where reading stopped (the
// offending byte counted in).
struct Error {
  std::string message;
  size_t offset = 0;
};

// Containers may nest `nesting_limit - 1` deep; opening one more is "recursion limit exceeded".
inline constexpr int kDefaultNestingLimit = 128;

// Parses exactly one JSON value; whitespace (space, tab, line feed, carriage return) around it
// is allowed. Strings must be UTF-8.
Result<Node, Error> parse(std::string_view text, int nesting_limit = kDefaultNestingLimit);

// Why a salvaging read left a member out.
enum class DropReason {
  cut_short,  // the damage lies inside it
  too_deep,   // it holds containers nested past the limit
};

struct Dropped {
  std::vector<std::string> path;  // the member's key and the keys of the objects around it, outermost first
  DropReason reason;
};

// What a salvaging read recovered from damaged text.
struct Salvaged {
  // What could be read: Null when nothing could. Objects that were open at the damage point keep
  // the members completed before it; the member being read there is dropped, and so is the
  // member of an object that holds an array open at that point. A complete value followed by
  // more text is kept whole.
  Node value;
  // The error that ended reading (as parse would report it), or none when the text read to its
  // end. A container nested past the limit is not damage of the text: its member is dropped and
  // reading goes on after it (the error only when no object holds it).
  std::optional<Error> damage;
  std::vector<Dropped> dropped;
};

// Reads a value by the rules of parse, keeping what precedes any damage (for files we own,
// whose readable part is worth more than a clean refusal).
Salvaged salvage(std::string_view text, int nesting_limit = kDefaultNestingLimit);

// How a caller counts columns: bytes, or characters (UTF-8 sequences).
enum class Columns { Bytes, Characters };

// " at line L column C" for a point in `text`: L is 1 plus the line feeds before `offset`, C the
// bytes or characters from the start of that line up to `offset` (0 at a line's start).
std::string position_suffix(std::string_view text, size_t offset, Columns columns = Columns::Bytes);

// The value as the readers' messages describe it: "null", "integer `5`", "string \"x\"", ...
std::string describe(const Node& n);

}  // namespace orvak::utils::strict_json
