#pragma once
// The shortcut module's front-end commands, registered with the shell by name. Each command
// reads its arguments from the invocation's JSON object first; an argument error answers
// before anything is read or written.

namespace orvak::shell {
class AppHandle;
}

namespace orvak::shortcut {

void register_shortcut_commands(shell::AppHandle& app);

}  // namespace orvak::shortcut
