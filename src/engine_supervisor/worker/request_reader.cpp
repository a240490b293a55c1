#include "engine_supervisor/worker/request_reader.h"

#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/worker/worker_logger.h"
#include "log/log.h"

#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

namespace orvak::engine_supervisor::worker {

bool RequestChannel::send(WorkerRequest r) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(r));
  }
  ready_.notify_one();
  return true;
}

std::optional<WorkerRequest> RequestChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  WorkerRequest r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void RequestChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void exit_worker_now(int status) {
  std::fflush(stderr);
  // Ends at once, even while the main thread is inside a native call.
  ::_exit(status);
}

void worker_request_loop(RequestChannel& channel) {
  protocol::FrameReader reader(STDIN_FILENO);
  for (;;) {
    std::string failure;
    try {
      auto frame = reader.read_request();
      if (frame.status == protocol::FrameReader::Status::End) exit_worker_now(0);
      if (frame.status == protocol::FrameReader::Status::Frame) {
        // The main thread has stopped taking requests and is ending the process.
        if (!channel.send(WorkerRequest{std::move(*frame.message), std::move(frame.samples)})) exit_worker_now(1);
        continue;
      }
      failure = std::move(frame.error);
    } catch (const std::exception& e) {
      // No memory for a frame, say: a failure like any other, never an ordinary end.
      failure = e.what();
    }
    log::error(kWorkerTarget, "Protocol read failed: {}", failure);
    exit_worker_now(1);
  }
}

}  // namespace orvak::engine_supervisor::worker
