// The desktop mode's library: the GTK shell, its windows, tray and pages (src/app).
#include "app/desktop_run.h"
#include "cli/cli.h"
#include "main/mode_entry.h"

extern "C" int orvak_mode_main(int argc, char** argv) {
  return orvak::app::run(orvak::cli::parse_or_exit(argc, argv));
}
