#pragma once
// Where the pages' calls run. The application's synchronous commands run on one command thread,
// one after another in arrival order, whatever window they come from: a handler may rely on no
// other synchronous command running beside it. The shell's own commands (dialogs, files,
// clipboard) each run on a thread of their own, so that a dialog waiting for the user holds up
// no other call.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "shell/window.h"

namespace orvak::desktop_shell {

// Runs one call through `deliver`; an exception that escapes it is logged and rejects that
// call, and the thread goes on with the next one.
void deliver_guarded(const std::function<void(shell::Invoke&)>& deliver, shell::Invoke& invoke);

class CommandThread {
public:
  explicit CommandThread(std::string thread_name);
  // Lets the running call finish; calls still queued are dropped unrun.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> work);

private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;
};

class ShellCallThreads {
public:
  explicit ShellCallThreads(std::string thread_name) : thread_name_(std::move(thread_name)) {}
  // Waits until every call has ended (a dialog gives up once the shell is closing).
  ~ShellCallThreads() { wait_idle(); }
  ShellCallThreads(const ShellCallThreads&) = delete;
  ShellCallThreads& operator=(const ShellCallThreads&) = delete;

  void run(std::function<void()> work);
  void wait_idle();
  std::size_t running() const;

private:
  std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace orvak::desktop_shell
