#pragma once
// The external paste program: started without a shell, the text as its one argument.

#include <string>

#include "utils/result.h"

namespace orvak::clipboard {

// Runs `path` with `text` as its only argument and the standard streams on /dev/null, and
// waits for it. Exit code 0 is success; anything else fails with a readable text.
Status<> run_external_script(const std::string& path, const std::string& text);

}  // namespace orvak::clipboard
