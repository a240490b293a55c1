#pragma once
// Registering this executable's MCP server with Claude Desktop: the status the notetaker
// settings show, the connect step that writes Claude Desktop's configuration file, and the
// Claude Code command line. On Linux the file is $XDG_CONFIG_HOME/Claude/
// claude_desktop_config.json (~/.config when the variable is unset). Every call reads the
// environment, the executable path and the file afresh.

#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::mcp {

// What Settings shows for "Connect to Claude".
struct ClaudeConnection {
  bool desktop_installed = false;  // the folder of the configuration file exists
  bool desktop_connected = false;  // the file's `orvak` server entry runs this executable
  std::string code_command;        // the line to paste into a terminal for Claude Code
  std::optional<std::string> blocked;      // why connecting would not work from this copy
  std::optional<std::string> config_path;  // where the configuration file is
  bool can_reopen = false;                 // Orvak cannot restart Claude Desktop here
};

// The record as a JSON object, members in declaration order.
std::string to_json(const ClaudeConnection& connection);

// The running executable's path as text (bad bytes as U+FFFD), or the system's error text.
Result<std::string> current_exe_string();
std::optional<std::filesystem::path> claude_desktop_config_path();
// Whether the file's mcpServers.orvak.command is exactly `exe`.
bool claude_config_has_entry(const std::filesystem::path& config, const std::string& exe);
// "claude mcp add --scope user orvak -- "{exe}" mcp"; a path that a shell would still expand
// inside double quotes is single-quoted instead.
std::string code_command(const std::string& exe);

// The front-end commands, as typed handlers: claude_connection_status,
// connect_claude_desktop (null on success) and reopen_claude_desktop (always its one text).
Result<ClaudeConnection> claude_connection_status();
Status<> connect_claude_desktop();
Status<> reopen_claude_desktop();

}  // namespace orvak::mcp
