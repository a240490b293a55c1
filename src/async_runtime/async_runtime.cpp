#include "async_runtime/async_runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "async_runtime/run_blocking.h"
#include "log/log.h"

namespace orvak::async_runtime {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(10);
}

struct Pool::Shared {
  std::string name;
  std::size_t max_threads = 1;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
};

namespace {

void worker_loop(const std::shared_ptr<Pool::Shared>& shared);

}  // namespace

Pool::Pool(const char* thread_name, std::size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->name = thread_name;
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

Pool::~Pool() { stop(std::chrono::milliseconds(0)); }

bool Pool::post(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopped) return false;
  shared_->queue.push_back(std::move(job));
  if (shared_->idle > 0) shared_->work_ready.notify_one();
  // Each idle thread takes one queued job when it wakes, and a woken thread counts as idle
  // until it has: jobs beyond the idle threads need a new thread, or the second of two jobs
  // posted back to back would wait behind the first however long that runs.
  if (shared_->queue.size() > shared_->idle && shared_->threads < shared_->max_threads) {
    ++shared_->threads;
    lock.unlock();
    std::thread([shared = shared_] { worker_loop(shared); }).detach();
  }
  return true;
}

void Pool::stop(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    dropped.swap(shared_->queue);
    shared_->work_ready.notify_all();
  }
  // Dropped jobs are destroyed first, outside the lock: a blocking job's promise breaks, so
  // its waiter learns at once that the work never ran (and may let a running job finish).
  dropped.clear();
  std::unique_lock lock(shared_->mutex);
  shared_->all_ended.wait_for(lock, grace, [&] { return shared_->threads == 0; });
}

std::size_t Pool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

namespace {

void worker_loop(const std::shared_ptr<Pool::Shared>& shared) {
  pthread_setname_np(pthread_self(), shared->name.substr(0, 15).c_str());
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->queue.empty() && !shared->stopped) {
      ++shared->idle;
      bool woke = shared->work_ready.wait_for(lock, kIdleExit,
                                              [&] { return !shared->queue.empty() || shared->stopped; });
      --shared->idle;
      if (!woke) break;
    }
    if (shared->queue.empty()) break;  // stopped
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::error("async_runtime", "a job of {} ended with an exception: {}", shared->name, e.what());
    } catch (...) {
      log::error("async_runtime", "a job of {} ended with an exception", shared->name);
    }
    job = nullptr;
    lock.lock();
  }
  --shared->threads;
  if (shared->threads == 0) shared->all_ended.notify_all();
}

}  // namespace

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Options{}) {}

AsyncRuntime::AsyncRuntime(Options options)
    : tasks_("async-task", options.task_threads), blocking_("async-blocking", options.blocking_threads) {}

AsyncRuntime::~AsyncRuntime() { stop(std::chrono::milliseconds(0)); }

bool AsyncRuntime::spawn(std::function<void()> task) { return tasks_.post(std::move(task)); }

void AsyncRuntime::stop(std::chrono::milliseconds grace) {
  tasks_.stop(grace);
  blocking_.stop(grace);
}

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::exception_ptr AsyncRuntime::stopped_error() {
  return std::make_exception_ptr(std::runtime_error("the async runtime has stopped"));
}

}  // namespace orvak::async_runtime
