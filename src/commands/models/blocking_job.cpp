/*
 * Hands a job to the registered runtime's blocking pool, holds the calling thread until it has
 * ended, and turns an exception into an error Status.
 */
#include "commands/models/blocking_job.h"

#include <exception>

#include "async_runtime/async_runtime.h"
#include "shell/app_handle.h"

namespace orvak::commands::models {

Status<> run_blocking_job(shell::AppHandle& app, std::function<void()> job) {
  auto runtime = app.try_state<async_runtime::AsyncRuntime>();
  if (!runtime) return fail("the async runtime is not running");
  auto finished = runtime->spawn_blocking(std::move(job));
  try {
    // Waits for the job and rethrows here what it threw.
    finished.get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the job ended with an unknown exception");
  }
  return done;
}

}  // namespace orvak::commands::models
