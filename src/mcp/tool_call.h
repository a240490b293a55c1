#pragma once
// How the server reaches the six tools: by a function with the dispatcher's shape, so that the
// MCP mode can keep the tools (and the SQLite and ICU libraries they use) in a library opened
// on the first tool call, while a benchmark calls the dispatcher in its own process.

#include <filesystem>
#include <string_view>

#include "mcp/json.h"
#include "utils/result.h"

namespace orvak::mcp {

// A tool's answer object, or the one text that tells the assistant why it failed.
using ToolResult = Result<json::Node>;

// Runs the tool of that exact name; any other name fails with "Unknown tool: {name}".
using ToolCall = ToolResult (*)(const std::filesystem::path& data_dir, std::string_view name, const json::Node& args);

}  // namespace orvak::mcp
