#pragma once
// A call a test runs on a thread of its own while it goes on (a download it cancels, a
// transcription it interrupts), with an end that is bounded however the test ends. A test whose
// wait fails returns at once; the call it started must not then hold the program until ctest's
// limit (a download in a minute-long back-off, a worker that hangs), which would cost minutes and
// hide every later case of the program. So a Background left while its call still runs asks the
// call to stop (its stop function, e.g. a cancel, again and again: a call may register what the
// stop reaches only after it began), and a call still running after the bound ends the program
// with a message that names it. get() waits as long as that bound and no longer.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace orvak::test {

template <class T>
class Background {
public:
  template <class Call>
  Background(std::string what, Call&& call, std::function<void()> stop = {},
             std::chrono::milliseconds bound = std::chrono::seconds(30))
      : what_(std::move(what)), stop_(std::move(stop)), bound_(bound),
        future_(std::async(std::launch::async, std::forward<Call>(call))) {}
  Background(Background&&) = default;
  Background& operator=(Background&&) = delete;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  ~Background() {
    if (!future_.valid() || ready()) return;
    const auto end = std::chrono::steady_clock::now() + bound_;
    do {
      if (stop_) stop_();
      if (future_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return;
    } while (std::chrono::steady_clock::now() < end);
    end_program("still running", "after the test left it");
  }

  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Whether the call ended within `deadline`.
  bool wait_for(std::chrono::milliseconds deadline) const {
    return future_.wait_for(deadline) == std::future_status::ready;
  }
  // The call's result; a call that has not ended within the bound ends the program.
  T get() {
    if (!wait_for(bound_)) end_program("not ended", "after the test asked for its result");
    return future_.get();
  }

private:
  // Nothing can be waited for any more: the call uses what the test is about to destroy.
  [[noreturn]] void end_program(const char* state, const char* since) const {
    std::fprintf(stderr, "%s: %s %lld ms %s; the program ends here\n", what_.c_str(), state,
                 static_cast<long long>(bound_.count()), since);
    std::fflush(stderr);
    ::_exit(1);
  }

  std::string what_;
  std::function<void()> stop_;
  std::chrono::milliseconds bound_;
  mutable std::future<T> future_;
};

template <class Call>
auto run_in_background(std::string what, Call&& call, std::function<void()> stop = {},
                       std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  using T = decltype(call());
  return Background<T>(std::move(what), std::forward<Call>(call), std::move(stop), bound);
}

}  // namespace orvak::test
