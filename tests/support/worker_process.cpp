/*
 * Spawns the worker with pipes on its three standard streams and drives it from the test. Requests
 * are encoded to frames and written to in_, replies are polled for and decoded from out_, and a
 * background thread drains standard error into err_text_ under err_mutex_. Exit is polled with
 * waitpid and kept in exit_, which later waits, kill and the destructor consult.
 */
#include "tests/support/worker_process.h"
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvak::test {

WorkerProcess::WorkerProcess(std::vector<std::string> args, std::map<std::string, std::string> env,
                             const std::filesystem::path& program) {
  // Writing to a worker that has exited then fails with EPIPE instead of ending the test program.
  // The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps our pipe ends out of the worker, which would otherwise hold the write end
  // of its own input and never see end of file. The dup2 copies at 0, 1 and 2 don't carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::string exe = (program.empty() ? orvak_executable() : program).string();
  std::vector<std::string> argv_s{exe, "--transcribe-worker"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_s;
  for (auto& [k, v] : merged) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // Our copies of the worker's ends must go, or out_ and err_ would not reach end of file when it
  // exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  reader_.emplace(out_);
  // Constant draining keeps a worker with much to log from blocking on a full pipe.
  err_thread_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(err_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(err_mutex_);
      err_text_.append(buf, static_cast<size_t>(n));
    }
  });
}

WorkerProcess::~WorkerProcess() {
  // Killing and reaping come before the join, because the reader thread ends at end of file, which
  // the worker's death brings.
  if (!exit_) {
    kill();
    wait_exit(std::chrono::seconds(10));
  }
  close_input();
  if (err_thread_.joinable()) err_thread_.join();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool WorkerProcess::send_bytes(const std::vector<uint8_t>& bytes) {
  return in_ >= 0 && engine_supervisor::protocol::write_all(in_, bytes.data(), bytes.size()).empty();
}

bool WorkerProcess::send(const engine_supervisor::protocol::Request& request, std::span<const float> samples) {
  auto frame = engine_supervisor::protocol::encode_request_frame(request, samples);
  return frame.ok() && send_bytes(frame.value());
}

std::optional<engine_supervisor::protocol::FrameReader::Frame<engine_supervisor::protocol::Response>> WorkerProcess::reply(std::chrono::milliseconds deadline) {
  if (!reader_) return std::nullopt;
  // The deadline bounds the wait for something to read, not read_response itself. A closed pipe
  // also wakes poll, so that case goes to the reader too.
  pollfd p{out_, POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, static_cast<int>(deadline.count()));
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return std::nullopt;
  return reader_->read_response();
}

std::optional<engine_supervisor::protocol::Response> WorkerProcess::call(const engine_supervisor::protocol::Request& request, std::span<const float> samples) {
  if (!send(request, samples)) return std::nullopt;
  auto r = reply();
  if (!r || r->status != engine_supervisor::protocol::FrameReader::Status::Frame) return std::nullopt;
  return std::move(r->message);
}

void WorkerProcess::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void WorkerProcess::close_output() {
  // The reader was built on this descriptor, so it goes first; reply then returns nothing.
  reader_.reset();
  if (out_ >= 0) close(out_);
  out_ = -1;
}

std::optional<int> WorkerProcess::wait_exit(std::chrono::milliseconds deadline) {
  if (exit_) return exit_;
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit with code 3 gives 3, a death by SIGKILL gives -9. The result is kept because a
      // child can be reaped only once.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void WorkerProcess::kill() {
  if (!exit_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

std::string WorkerProcess::stderr_text() {
  std::lock_guard lock(err_mutex_);
  return err_text_;
}

std::string WorkerProcess::stderr_until_closed() {
  if (err_thread_.joinable()) err_thread_.join();
  return stderr_text();
}

bool WorkerProcess::stderr_contains(const std::string& needle, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (stderr_text().find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace orvak::test
