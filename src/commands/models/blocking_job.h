#pragma once
// A job on the registered async runtime's blocking pool, awaited from a command's task.

#include <functional>

#include "utils/result.h"

namespace orvak::shell {
class AppHandle;
}

namespace orvak::commands::models {

// Runs `job` on the blocking pool and waits for it. The failure is the text of what the job
// threw, or why it could not run (no runtime registered, the runtime stopped).
Status<> run_blocking_job(shell::AppHandle& app, std::function<void()> job);

}  // namespace orvak::commands::models
