#pragma once
// The desktop mode. Until the GTK shell exists, `run` sets up portable mode, logging and the
// single-instance guard, then only answers second launches until it is told to stop.

#include "cli/cli.h"

namespace orvak::desktop {

// Returns the process exit code.
int run(cli::CliArgs args);

}  // namespace orvak::desktop
