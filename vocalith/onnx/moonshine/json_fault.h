#pragma once
// The text of a JSON parse failure in a model file: the parser's own description followed by
// " at line {} column {}".

#include <string>

#include <nlohmann/json.hpp>

namespace vocalith::onnx::moonshine {

std::string json_parse_fault(const nlohmann::json::parse_error& e, const std::string& text);

}  // namespace vocalith::onnx::moonshine
