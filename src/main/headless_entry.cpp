// The headless mode's library (--transcribe-file, --list-devices, --list-models): the model
// manager and the engines without any display, window or tray.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "commands/typed_events.h"
#include "headless_cli/headless_cli.h"
#include "log/outputs.h"
#include "main/mode_entry.h"
#include "portable/portable.h"
#include "shell/headless_app.h"

// The folders are settled before the outputs, because the log file goes into log_dir, and the
// outputs start before the app is built, so that its records reach them. Failures up to that point
// are printed straight to standard error and end with exit code 1.
extern "C" int orvak_mode_main(int argc, char** argv) {
  using namespace orvak;
  cli::CliArgs args = cli::parse_or_exit(argc, argv);
  portable::init();
  portable::keep_folders_private();
  // An invalid filter does not stop the run: its warning waits in the result until start_outputs
  // writes it.
  log::ConsoleFilter console = log::console_filter_from_env();
  auto data_dir = portable::app_data_dir();
  auto log_dir = portable::log_dir();
  if (!data_dir || !log_dir) {
    std::fputs("orvak: cannot find the data folder (set HOME or XDG_DATA_HOME and XDG_STATE_HOME)\n", stderr);
    return 1;
  }
  log::OutputsConfig outputs;
  outputs.console = std::move(console);
  outputs.console_to_stderr = true;  // standard output carries the results
  outputs.log_dir = *log_dir;
  if (auto failure = log::start_outputs(std::move(outputs))) {
    // display returns a view, so it is copied into a string to get the closing zero that %s needs.
    std::fprintf(stderr, "orvak: error while building the application: %s (%s)\n",
                 std::string(log::display(failure->kind)).c_str(), failure->detail.c_str());
    return 1;
  }
  shell::HeadlessApp app(*data_dir);
  commands::mount_typed_events(app);
  return headless_cli::run_headless(app, args);
}
