#pragma once
// Registers the three Claude connection commands with the shell by name.

namespace orvak::shell {
class AppHandle;
}

namespace orvak::mcp {

// claude_connection_status, connect_claude_desktop and reopen_claude_desktop.
void register_claude_commands(shell::AppHandle& app);

}  // namespace orvak::mcp
