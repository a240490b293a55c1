#pragma once
// The external paste program: started without a shell, the text as its one argument.

#include <optional>
#include <string>

namespace orvak::clipboard {

// Runs `path` with `text` as its only argument and the standard streams on /dev/null, and
// waits for it. None on exit code 0, else the readable failure text.
std::optional<std::string> run_external_script(const std::string& path, const std::string& text);

}  // namespace orvak::clipboard
