#pragma once
// The modes that need more than the C++ runtime (the desktop with GTK and WebKitGTK, the
// headless transcription with the engines, the MCP server with its stores) live in shared
// libraries beside the executable (program_library), so a process loads only what its own
// mode uses. Each library exports one C entry, `orvak_mode_main`, with main's signature.

#include <string_view>

namespace orvak::mode_library {

// Loads the mode's library and runs its entry; the process exit code. A library that cannot
// be loaded ends the run with a message on standard error and code 1.
int run(std::string_view mode, int argc, char** argv);

}  // namespace orvak::mode_library
