#pragma once
// A thread-safe message channel with any number of senders and one receiver. The receiver
// learns when every sender is gone (the channel is closed) and a sender learns when the
// receiver is gone, so either side can end cleanly when the other disappears.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvak {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

// The closed-channel texts are part of the errors callers show.
inline constexpr const char* kSendOnClosed = "sending on a closed channel";
inline constexpr const char* kRecvOnClosed = "receiving on a closed channel";

template <class T>
class Sender {
public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender is empty); the message is then dropped.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }
  // Whether the receiver is still there to take a message.
  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_alive;
  }
  void reset() {
    if (!s_) return;
    auto state = std::move(s_);
    bool last;
    {
      std::lock_guard lock(state->mutex);
      last = --state->senders == 0;
    }
    if (last) state->cv.notify_all();
  }
  explicit operator bool() const { return s_ != nullptr; }

private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

enum class RecvStatus { message, timeout, closed };

template <class T>
class Receiver {
public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks until a message arrives; nothing when every sender is gone and the queue is empty.
  // The message type needs no default constructor here (a Result has none).
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> out(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return out;
  }
  RecvStatus recv_for(std::chrono::steady_clock::duration timeout, T& out) {
    return recv_until(std::chrono::steady_clock::now() + timeout, out);
  }
  RecvStatus try_recv(T& out) { return recv_until(std::chrono::steady_clock::time_point::min(), out); }

  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
    if (!s_) return RecvStatus::closed;
    std::unique_lock lock(s_->mutex);
    auto ready = [&] { return !s_->queue.empty() || s_->senders == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      s_->cv.wait(lock, ready);
    } else if (!s_->cv.wait_until(lock, deadline, ready)) {
      return RecvStatus::timeout;
    }
    if (s_->queue.empty()) return RecvStatus::closed;
    out = std::move(s_->queue.front());
    s_->queue.pop_front();
    return RecvStatus::message;
  }
  // Takes the front message without blocking, only when `accept` says yes to it.
  template <class Pred>
  bool try_recv_if(Pred accept, T& out) {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    if (s_->queue.empty() || !accept(s_->queue.front())) return false;
    out = std::move(s_->queue.front());
    s_->queue.pop_front();
    return true;
  }
  explicit operator bool() const { return s_ != nullptr; }

private:
  void close() {
    if (!s_) return;
    auto state = std::move(s_);
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    dropped.swap(state->queue);
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvak
