#include "overlay/window_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvak::overlay {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::condition_variable woken;
  int count = 0;
  bool waiting_for_end = false;
};
Running& running() {
  static Running r;
  return r;
}

void one_less() {
  Running& r = running();
  {
    std::lock_guard lock(r.mutex);
    --r.count;
  }
  r.ended.notify_all();
}

}  // namespace

bool start_window_thread(std::function<void()> body) {
  Running& r = running();
  {
    std::lock_guard lock(r.mutex);
    ++r.count;
  }
  try {
    std::thread([body = std::move(body)] {
      // A name of its own: a thread takes its starter's name, which may be a dictation's task,
      // and a pause of seconds here is no part of that task.
      pthread_setname_np(pthread_self(), "orvak-window");
      body();
      one_less();
    }).detach();
  } catch (const std::system_error&) {
    one_less();
    return false;
  }
  return true;
}

void wait_for_window_threads() {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  r.waiting_for_end = true;
  r.woken.notify_all();
  r.ended.wait(lock, [&] { return r.count == 0; });
  r.waiting_for_end = false;
}

bool window_thread_pause(std::chrono::milliseconds pause) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  return !r.woken.wait_for(lock, pause, [&] { return r.waiting_for_end; });
}

}  // namespace orvak::overlay
