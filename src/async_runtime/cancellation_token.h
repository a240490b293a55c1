#pragma once
// A cancellation token: a flag that is triggered once and can be awaited. Copies share one
// state, and dropping a copy never triggers it. A child token counts as cancelled as soon as
// its parent is (also when that happened before the child was made); cancelling the child
// leaves the parent alone.
//
// Waits that block in something else (a poll on sockets, a condition variable) register an
// on-cancel callback that wakes them, so a cancellation is seen at once and never by polling.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvak::async_runtime {

struct TokenState;

class CancellationToken {
public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // A new token that follows this one.
  CancellationToken child() const;
  // Waits until cancelled or `timeout` has passed; true when cancelled.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;

  // Runs `callback` once when the token is cancelled (at once, on this thread, when it already
  // is). It runs on the cancelling thread and must not block. Dropping the registration removes
  // the callback and waits until a run of it that has begun has ended.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

  private:
    friend class CancellationToken;
    Registration(std::shared_ptr<TokenState> state, std::uint64_t id);
    std::shared_ptr<TokenState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  // Two tokens are the same when they share one state.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

private:
  explicit CancellationToken(std::shared_ptr<TokenState> state) : state_(std::move(state)) {}
  std::shared_ptr<TokenState> state_;
};

}  // namespace orvak::async_runtime
