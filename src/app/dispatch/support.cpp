/*
 * Turns handler results into the answers the front end receives, JSON text for a success and plain
 * text for a failure, and moves work onto the async runtime. Work goes there either as a spawned
 * task or through the blocking pool, which hands its outcome back. The two pool helpers keep a
 * failure of the pool, worded here, apart from a rejection the work itself returned, which passes
 * through unchanged.
 */
#include <fmt/format.h>

#include <future>

#include "app/dispatch/entries.h"
#include "async_runtime/run_blocking.h"
#include "commands/args.h"
#include "log/log.h"

namespace orvak::app::dispatch {

namespace {
constexpr const char* kTarget = "tilvo_app_lib::commands";

}  // namespace

CommandResult ok_null() { return CommandResult::success("null"); }
// The text is sent as it stands, so the caller must pass complete JSON.
CommandResult ok_json(std::string json) { return CommandResult::success(std::move(json)); }
CommandResult ok_bool(bool value) { return CommandResult::success(value ? "true" : "false"); }
CommandResult ok_string(std::string_view text) { return CommandResult::success(commands::json_string(text)); }
CommandResult rejected(std::string text) { return CommandResult::failure(std::move(text)); }
CommandResult done(const Status<>& status) { return commands::answer(status); }
CommandResult json_or_error(const Result<std::string>& value) { return commands::answer_json(value); }

CommandResult not_available(std::string_view command, std::string_view service) {
  return rejected(fmt::format("Command {} is not available: {} is not part of this build", command, service));
}

CommandResult service_missing(std::string_view command, std::string_view key) {
  return rejected(fmt::format("Command {} cannot run: the service `{}` it needs is not registered", command, key));
}

namespace detail {

CommandResult thrown(std::string_view command, std::exception_ptr error) {
  const std::string what = async_runtime::exception_text(error);
  log::error(kTarget, "Command {} failed: {}", command, what);
  return rejected(fmt::format("Command {} failed: {}", command, what));
}

// False means either that no runtime is registered or that it refused the task; the null check has
// to come first, before spawn is called through the pointer.
bool spawn_task(AppHandle& app, std::function<void()> task) {
  auto runtime = app.try_state<async_runtime::AsyncRuntime>();
  return runtime && runtime->spawn(std::move(task));
}

CommandResult runtime_unavailable(std::string_view command) {
  return rejected(fmt::format("Command {} cannot run: the async runtime is not running", command));
}

}  // namespace detail

// The pointer from try_state lives until the end of the full expression, so it is held throughout
// the run_blocking call. With no runtime registered, run_blocking is given a null pointer.
Result<CommandResult> on_blocking_pool(AppHandle& app, std::function<CommandResult()> work) {
  return async_runtime::run_blocking(app.try_state<async_runtime::AsyncRuntime>().get(), std::move(work));
}

// The cause of a pool failure goes only to the log; the caller sees failure_text alone.
CommandResult pool_work_or_fail(AppHandle& app, std::function<CommandResult()> work, const std::string& failure_text) {
  auto outcome = on_blocking_pool(app, std::move(work));
  if (outcome) return *outcome;
  log::error("tilvo_app_lib::commands", "{}: {}", failure_text, outcome.error());
  return rejected(failure_text);
}

// Unlike pool_work_or_fail, this puts the cause into the answer and logs nothing.
CommandResult device_work(AppHandle& app, std::function<CommandResult()> work) {
  auto outcome = on_blocking_pool(app, std::move(work));
  if (!outcome) return rejected(fmt::format("audio task join failed: {}", outcome.error()));
  return *outcome;
}

}  // namespace orvak::app::dispatch
