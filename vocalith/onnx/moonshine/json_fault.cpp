#include "vocalith/onnx/moonshine/json_fault.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vocalith::onnx::moonshine {
namespace {

// Line and column (both from 1) of a byte offset.
std::pair<size_t, size_t> line_column(const std::string& text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < std::min(offset, text.size()); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, std::max<size_t>(column, 1)};
}

// The parser's own description, without its "[json.exception...] parse error at ...: " lead.
std::string parse_fault(const nlohmann::json::parse_error& e) {
  std::string what = e.what();
  auto pos = what.find(": ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

}  // namespace

std::string json_parse_fault(const nlohmann::json::parse_error& e, const std::string& text) {
  auto [line, column] = line_column(text, e.byte > 0 ? e.byte - 1 : 0);
  return fmt::format("{} at line {} column {}", parse_fault(e), line, column);
}

}  // namespace vocalith::onnx::moonshine
