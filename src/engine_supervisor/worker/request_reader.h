#pragma once
// The worker's request reader: a thread that reads request frames from standard input and
// queues them for the main thread. It ends the whole process at the end of input (status 0),
// on a protocol error or any other failure to read (status 1) or when the main thread has
// closed the channel (status 1).

#include "engine_supervisor/protocol/records.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace orvak::engine_supervisor::worker {

struct WorkerRequest {
  protocol::Request request;
  std::vector<float> samples;
};

// Unbounded first-in first-out channel from the reader to the main thread.
class RequestChannel {
public:
  // False once the channel is closed: the request is dropped.
  bool send(WorkerRequest r);
  // Waits for the next request; empty once the channel is closed and drained.
  std::optional<WorkerRequest> receive();
  // Either side closes: the main thread when it stops taking requests, the reader when it
  // cannot go on.
  void close();

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkerRequest> queue_;
  bool closed_ = false;
};

[[noreturn]] void exit_worker_now(int status);
// Body of the reader thread; reads standard input until the process ends.
[[noreturn]] void worker_request_loop(RequestChannel& channel);

}  // namespace orvak::engine_supervisor::worker
