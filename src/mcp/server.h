#pragma once
// The MCP server mode: newline-delimited JSON-RPC 2.0 on standard input and output, one
// request at a time, for an AI assistant that started this process. Standard output carries
// only replies; nothing of the desktop application starts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/json.h"
#include "mcp/tool_call.h"

namespace orvak::mcp {

inline constexpr const char* kProtocolVersion = "2025-06-18";
inline constexpr const char* kServerName = "orvak";
inline constexpr const char* kServerVersion = "0.1.6";
// The longest request line read: a longer one is skipped as it streams in and answered with
// the "request too large" error, so that outside input cannot make the server hold it whole.
inline constexpr std::size_t kMaxLineBytes = 4u << 20;
inline constexpr const char* kLineTooLong = "Request too large: a line may hold at most 4 MiB";

// Runs the loop over standard input and output with the settled data folder until the input
// ends, a line is not UTF-8 or reading or writing fails; returns the exit code 0. A
// "tools/call" request runs through `call_tool`.
int mcp_server_main(const std::filesystem::path& data_dir, ToolCall call_tool);

// The reply line (without its line feed) for one input line (without its line feed), or
// none when the line asks for no reply.
std::optional<std::string> answer_line(std::string_view line, const std::filesystem::path& data_dir,
                                       ToolCall call_tool);

// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
json::Node mcp_error_response(const json::Node& id, int code, std::string_view message);

}  // namespace orvak::mcp
