#pragma once
// The command-line mode that checks and benchmarks speech models without any window,
// microphone or tray: list the compute devices and models, transcribe one WAV file.

#include "cli/cli.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::headless_cli {

// Runs the mode and returns the process exit code: 0 success, 1 an engine, model or output
// failure, 2 a problem with the input.
int run_headless(shell::AppHandle& app, const cli::CliArgs& args);

}  // namespace orvak::headless_cli
