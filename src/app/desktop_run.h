#pragma once
// The desktop mode: services of the shell, the set-up step and the event loop.

#include "cli/cli.h"

namespace orvak::app {

// Returns the process exit code.
int run(cli::CliArgs args);

}  // namespace orvak::app
