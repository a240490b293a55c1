#pragma once
// The six tools for the MCP mode: they live in liborvak-mcp-tools.so beside the program, opened
// on the first tool call and kept, so that a server that only answers initialize loads neither
// SQLite nor ICU. Their log records go to this process's log.

#include <filesystem>
#include <string_view>

#include "log/forward.h"
#include "mcp/json.h"
#include "mcp/tool_call.h"

namespace orvak::mcp {

// A ToolCall through the library; fails with "Cannot load the tools: ..." when the library
// cannot be opened (then for the rest of the process).
ToolResult call_tool_in_library(const std::filesystem::path& data_dir, std::string_view name, const json::Node& args);

// The library's one entry, `orvak_mcp_call_tool`, and what it is handed: the request, where the
// outcome goes, and the caller's log to write to.
struct ToolLibraryCall {
  const std::filesystem::path* data_dir = nullptr;
  std::string_view name;
  const json::Node* args = nullptr;
  ToolResult* outcome = nullptr;
  log::EnabledFunction log_enabled = nullptr;
  log::WriteFunction log_write = nullptr;
};
using ToolLibraryEntry = void (*)(ToolLibraryCall& call);
inline constexpr const char* kToolLibraryEntryName = "orvak_mcp_call_tool";

}  // namespace orvak::mcp
