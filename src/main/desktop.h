#pragma once
// The desktop mode: the GTK shell, its services and the set-up step (src/app).

#include "cli/cli.h"

namespace orvak::desktop {

// Returns the process exit code.
int run(cli::CliArgs args);

}  // namespace orvak::desktop
