#pragma once
// The tool dispatcher and the six read-only tools. Each call opens what it reads (read-only)
// and closes it before it returns; nothing is kept between calls.

#include <filesystem>
#include <string_view>

#include "mcp/json.h"
#include "mcp/tools/tool_rules.h"

namespace orvak::mcp {

// The dispatcher (a ToolCall): runs the tool of that exact name; any other name fails with
// "Unknown tool: {name}".
ToolResult mcp_call_tool(const std::filesystem::path& data_dir, std::string_view name, const json::Node& args);

ToolResult search_notes(const std::filesystem::path& data_dir, const json::Node& args);
ToolResult get_note(const std::filesystem::path& data_dir, const json::Node& args);
ToolResult list_people(const std::filesystem::path& data_dir, const json::Node& args);
ToolResult list_folders(const std::filesystem::path& data_dir, const json::Node& args);
ToolResult upcoming_meetings(const std::filesystem::path& data_dir, const json::Node& args);
ToolResult search_dictations(const std::filesystem::path& data_dir, const json::Node& args);

}  // namespace orvak::mcp
