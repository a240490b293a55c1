/*
 * Cancels a shared state once and runs the callbacks registered on it, on the thread that cancels.
 * A registration holds its state alive and takes its callback out when it is reset or destroyed. A
 * child has a state of its own and follows its parent through an ordinary callback, so
 * cancellation travels down to children and never up.
 */
#include "async_runtime/cancellation_token.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace orvak::async_runtime {

struct TokenState {
  std::atomic<bool> cancelled{false};
  // Guards the callbacks and the wait; callbacks run with it held, so that removing a
  // registration also waits for a run that has begun.
  std::recursive_mutex mu;
  std::condition_variable_any cv;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // A child's link to its parent: dropped with the child.
  CancellationToken::Registration parent_link;
};

namespace {

void trigger(TokenState& s) {
  // Declared before the lock, so the callbacks and whatever they captured are destroyed after the
  // mutex is released.
  std::map<std::uint64_t, std::function<void()>> run;
  std::lock_guard lock(s.mu);
  if (s.cancelled.exchange(true)) return;
  // With the map emptied first, a callback that resets a registration of this token erases from
  // the empty map and leaves the loop below undisturbed.
  run.swap(s.callbacks);
  for (auto& [id, fn] : run) fn();
  s.cv.notify_all();
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<TokenState>()) {}

void CancellationToken::cancel() const { trigger(*state_); }

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

bool CancellationToken::wait_for(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate is tested before the first sleep, so a token already cancelled answers true at
  // once.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled.load(); });
}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<TokenState>();
  // The parent holds the child weakly: a dropped child costs the parent one empty call.
  std::weak_ptr<TokenState> weak = child_state;
  // If the parent is already cancelled, this triggers the child right here and the link comes back
  // empty.
  auto link = on_cancel([weak] {
    if (auto c = weak.lock()) trigger(*c);
  });
  {
    std::lock_guard lock(child_state->mu);
    child_state->parent_link = std::move(link);
  }
  return CancellationToken(std::move(child_state));
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  std::unique_lock lock(state_->mu);
  if (state_->cancelled.load()) {
    // Unlike in trigger, the callback runs here without the mutex.
    lock.unlock();
    callback();
    return {};
  }
  std::uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(callback));
  return Registration(state_, id);
}

CancellationToken::Registration::Registration(std::shared_ptr<TokenState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Takes out the callback held so far; overwriting the id would leave it registered with no
    // owner.
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    // Erasing an id whose callback has already run does nothing.
    state_->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace orvak::async_runtime
