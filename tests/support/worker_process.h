#pragma once
// A real `orvak --transcribe-worker` child process with piped standard streams, for tests and
// benchmarks: send request frames, read reply frames with a deadline, watch it exit.

#include "engine_supervisor/protocol/codec.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orvak::test {

class WorkerProcess {
public:
  // Starts the worker with extra arguments and extra environment variables, from the orvak
  // program of the build tree or another one (an installed copy, say).
  explicit WorkerProcess(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
                         const std::filesystem::path& program = {});
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool send(const engine_supervisor::protocol::Request& request, std::span<const float> samples = {});
  bool send_bytes(const std::vector<uint8_t>& bytes);
  // The next reply frame, or nothing when none arrives before the deadline.
  std::optional<engine_supervisor::protocol::FrameReader::Frame<engine_supervisor::protocol::Response>> reply(
      std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Sends and waits for the reply's message; nothing on timeout or a bad frame.
  std::optional<engine_supervisor::protocol::Response> call(const engine_supervisor::protocol::Request& request, std::span<const float> samples = {});
  void close_input();
  // Closes our end of the reply pipe: the worker's next reply write fails.
  void close_output();
  // Exit status (>= 0) or minus the signal number; nothing when still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  void kill();
  std::string stderr_text();
  // Everything the worker wrote to standard error, once it has closed it (after its exit).
  std::string stderr_until_closed();
  // Waits until standard error holds `needle`.
  bool stderr_contains(const std::string& needle, std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> exit_;
  std::optional<engine_supervisor::protocol::FrameReader> reader_;
  std::thread err_thread_;
  std::mutex err_mutex_;
  std::string err_text_;
};

}  // namespace orvak::test
