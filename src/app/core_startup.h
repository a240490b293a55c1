#pragma once
// The desktop application's long-lived services, built once in a fixed order. A service
// that cannot be built ends start-up; what only decorates the run fails quietly. The history
// and the notetaker, which open databases on the disk, are the exception on a full disk:
// start-up goes on without them and a dialog tells the person.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::app {

enum class StepKind { service, decoration };

struct StartupStep {
  std::string name;
  StepKind kind = StepKind::service;
  // Services: the fatal message ("Failed to initialize ..."), followed by ": " and the
  // error; empty when the error's own text is the message. Decorations: the log target of
  // the debug record that carries the error.
  std::string message;
  std::function<Status<>()> run;
};

// Runs the steps in order. Fails with the fatal message of the first service that fails; a
// decoration's error becomes a debug record and the next step runs.
Status<> run_startup_steps(const std::vector<StartupStep>& steps);

// The steps of the desktop start-up, in their order. `resource_root` holds "resources/".
std::vector<StartupStep> core_startup_steps(shell::AppHandle& app, std::filesystem::path resource_root);

// Runs the steps; a fatal failure is logged and ends the process with exit code 1.
void initialize_core_logic(shell::AppHandle& app);

}  // namespace orvak::app
