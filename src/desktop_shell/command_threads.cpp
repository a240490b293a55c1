/*
 * Runs queued calls one at a time on a single lasting thread, or each on a detached thread that is
 * only counted. In both classes a mutex guards the shared state and a condition variable announces
 * its changes: new work or a stop for the queue, a count of zero for the detached threads, which
 * the owner has to outlive.
 */
#include "desktop_shell/command_threads.h"

#include <pthread.h>

#include <exception>

#include "desktop_shell/log_target.h"
#include "log/log.h"

namespace orvak::desktop_shell {
namespace {

// Linux allows 15 characters plus the terminator and refuses longer names, so "orvak-shell-call"
// (16) becomes "orvak-shell-cal".
void name_this_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace

void deliver_guarded(const std::function<void(shell::Invoke&)>& deliver, shell::Invoke& invoke) {
  std::string reason;
  try {
    deliver(invoke);
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  log::error(kLogTarget, "Command {} from window {} failed: {}", invoke.name, invoke.window_label, reason);
  // A handler that answered before it threw keeps its answer: the responder takes only one.
  invoke.respond(shell::CommandResult::failure("Command " + invoke.name + " failed: " + reason));
}

// `thread_` is declared last in the class, so the mutex, the queue and the flag exist before the
// loop can touch them.
CommandThread::CommandThread(std::string thread_name)
    : thread_([this, name = std::move(thread_name)] {
        name_this_thread(name);
        loop();
      }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
  // Dropped outside the lock: a dropped call's responder may answer "ended without an answer".
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(work_);
}

void CommandThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    work_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void CommandThread::loop() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
      // Stop is tested before the queue, which leaves waiting calls for the destructor to drop.
      if (stop_) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs unlocked, so the call itself may post; an exception escaping it would end the process.
    next();
  }
}

void ShellCallThreads::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread starts, so that wait_idle cannot miss it.
    ++running_;
  }
  std::thread([this, work = std::move(work)]() mutable {
    name_this_thread(thread_name_);
    work();
    work = nullptr;  // what the call holds goes before its owner may
    std::lock_guard lock(mutex_);
    // Notified under the lock, so a waiting destructor cannot go on and destroy `idle_` during the
    // call.
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void ShellCallThreads::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

std::size_t ShellCallThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace orvak::desktop_shell
