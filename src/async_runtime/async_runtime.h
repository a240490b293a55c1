#pragma once
// The shared async runtime: asynchronous front-end commands run as tasks on it, and work that
// blocks on a device, a file or a database goes to its blocking pool, so that neither the
// command thread nor a task thread is held by it.
//
// Both pools grow a thread when work arrives and no idle thread is left for it (up to their
// limit; beyond it work queues), and a thread that stays idle for a while ends. Nothing here is tied to a
// caller: a spawned task's handle is dropped, and a blocking job answers through its future.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvak::async_runtime {

// One pool of threads that run queued jobs in order of arrival.
class Pool {
public:
  Pool(const char* thread_name, std::size_t max_threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a job; false (and the job is dropped) once the pool has stopped.
  bool post(std::function<void()> job);
  // Takes no more work, drops what has not started, and waits up to `grace` for the running
  // jobs. Threads still busy after that are left to end on their own; they hold no reference
  // to anything the pool's owner frees.
  void stop(std::chrono::milliseconds grace);

  std::size_t thread_count() const;
  // Threads waiting for work (a thread woken for a job counts until it has taken it).
  std::size_t idle_count() const;

  // The queue and counters, shared with the pool's threads so that a thread outliving the
  // pool still has them.
  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
};

class AsyncRuntime {
public:
  struct Options {
    std::size_t task_threads = 64;
    std::size_t blocking_threads = 32;
  };
  AsyncRuntime();
  explicit AsyncRuntime(Options options);
  ~AsyncRuntime();

  // Starts a task. Exceptions that escape it are logged and swallowed. False after stop().
  bool spawn(std::function<void()> task);

  // Runs `work` on the blocking pool. The future holds its value or the exception it threw;
  // after stop() it holds an exception saying that the runtime has stopped.
  template <class F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool queued = blocking_.post([promise, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!queued) promise->set_exception(stopped_error());
    return future;
  }

  // Ends both pools (see Pool::stop); the tasks get `grace` to finish, then the blocking jobs.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
  static std::exception_ptr stopped_error();
  Pool tasks_;
  Pool blocking_;
};

}  // namespace orvak::async_runtime
