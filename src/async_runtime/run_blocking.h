#pragma once
// Awaiting a blocking job from a task: the job's value, or why there is none, as a Result, so
// that command handlers turn a thrown exception into their own answer text in one place.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "async_runtime/async_runtime.h"
#include "utils/result.h"

namespace orvak::async_runtime {

// The text of a thrown exception: what() for standard exceptions, "unknown exception" else.
std::string exception_text(std::exception_ptr error);

// Runs `work` on `runtime`'s blocking pool and waits for it. The failure is the text of what
// `work` threw, or why it could not run (no runtime, the runtime stopped). A job returning
// void answers Status<>.
template <class F>
auto run_blocking(AsyncRuntime* runtime, F work) {
  using R = std::invoke_result_t<F>;
  using Answer = std::conditional_t<std::is_void_v<R>, Status<>, Result<R>>;
  if (!runtime) return Answer(fail("the async runtime is not running"));
  auto future = runtime->spawn_blocking(std::move(work));
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return Answer(done);
    } else {
      return Answer(future.get());
    }
  } catch (...) {
    return Answer(fail(exception_text(std::current_exception())));
  }
}

}  // namespace orvak::async_runtime
