#pragma once
// A small JSON reader that keeps every value's line and column and every object's members in
// file order (duplicate keys included), so that the catalog reader can report exact errors.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvak::catalog::json {

struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Value;
struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  Pos pos;        // where the value starts
  Pos end;        // just after the value
  bool boolean = false;
  std::string text;  // string contents, or the number exactly as written
  std::vector<Value> items;
  std::vector<Member> members;
};

struct Member {
  std::string key;
  Pos key_pos;
  Value value;
};

struct ParseResult {
  Value value;
  bool ok = false;
  std::string error;  // "<message> at line L column C"
};

ParseResult parse(std::string_view text);

std::string at(const std::string& message, Pos pos);

}  // namespace orvak::catalog::json
