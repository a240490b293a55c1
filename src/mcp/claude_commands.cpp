/*
 * Binds three command names to the Claude connection functions, whose work runs when a command is
 * called, not at registration; the handlers ignore their argument text.
 */
#include "mcp/claude_commands.h"

#include "commands/args.h"
#include "mcp/claude_connection.h"
#include "shell/app_handle.h"

namespace orvak::mcp {

void register_claude_commands(shell::AppHandle& app) {
  app.register_command("claude_connection_status", [](const std::string&) {
    auto status = claude_connection_status();
    // Status is unpacked by hand because its success carries a JSON body.
    if (!status) return shell::CommandResult::failure(status.error());
    return shell::CommandResult::success(to_json(*status));
  });
  app.register_command("connect_claude_desktop",
                       [](const std::string&) { return commands::answer(connect_claude_desktop()); });
  app.register_command("reopen_claude_desktop",
                       [](const std::string&) { return commands::answer(reopen_claude_desktop()); });
}

}  // namespace orvak::mcp
