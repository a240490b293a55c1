/*
 * Passes the parsed command line on to the application's run function.
 */
#include "main/desktop.h"

#include "app/desktop_run.h"

namespace orvak::desktop {

int run(cli::CliArgs args) { return app::run(std::move(args)); }

}  // namespace orvak::desktop
