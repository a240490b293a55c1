/*
 * Runs the server as a child process and talks to it over two pipes. Output gathers in buffer_ and
 * read_line hands it out a line at a time, so ask pairs a request with the next unread line,
 * whatever id that line carries. Once the exit status is known it stays in status_, which tells
 * the destructor that no child is left to kill or reap.
 */
#include "tests/mcp/mcp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace orvak::test {

McpProcess::McpProcess(const EnvOverrides& env, const std::filesystem::path& dir) {
  static int counter = 0;
  err_ = dir / ("mcp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".err");
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the children: a stray copy of the input's
  // write end would hide the end of input from the server after close_input. The dup2 copies on 0
  // and 1 do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must stay unchanged until posix_spawn returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = orvak_executable().string();
  std::string mode = "mcp";
  char* argv[] = {program.data(), mode.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  // posix_spawn returns its error code, so the message is made from rc and not from errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

McpProcess::~McpProcess() {
  close_input();
  close_output();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool McpProcess::send(std::string_view bytes) {
  if (in_ < 0) return false;
  // The test must not die of SIGPIPE when the server has gone.
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the bytes; the rest goes out on the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> McpProcess::read_line(std::chrono::milliseconds deadline) {
  // One end time covers the whole call, so output arriving in small pieces cannot stretch the
  // wait.
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto feed = buffer_.find('\n');
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      return line;
    }
    if (eof_ || out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error counts as the end too. Text after the last line feed is never returned:
      // output of "a\nb" gives "a", then none, and output_ended stays false because "b" is still
      // in buffer_.
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string McpProcess::ask(std::string_view line) {
  if (!send_line(line)) return "<input closed>";
  return read_line().value_or("<no reply>");
}

bool McpProcess::output_ended(std::chrono::milliseconds deadline) {
  auto line = read_line(deadline);
  return !line && eof_ && buffer_.empty();
}

void McpProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void McpProcess::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::optional<int> McpProcess::wait(std::chrono::milliseconds deadline) {
  // A wait that times out leaves status_ empty, so a later call waits again.
  if (!status_) status_ = wait_for_exit(pid_, deadline);
  return status_;
}

std::string McpProcess::err() const { return read_file(err_); }

}  // namespace orvak::test
