#pragma once
// A real `orvak mcp` process on pipes: the test writes its standard input and reads its
// standard output line by line; standard error goes to a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/private_env.h"

namespace orvak::test {

class McpProcess {
public:
  // Starts `orvak mcp` (or the executable with `args`) with this process's environment and
  // `env` applied; standard error goes to a file in `dir`.
  McpProcess(const EnvOverrides& env, const std::filesystem::path& dir);
  ~McpProcess();  // kills the child if it still runs
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  // Writes bytes as they are; false when the pipe is closed.
  bool send(std::string_view bytes);
  bool send_line(std::string_view line) { return send(std::string(line) + "\n"); }
  // The next output line without its line feed; none at the end of output or after `deadline`.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // One request line and its reply line.
  std::string ask(std::string_view line);
  // Whether the output has ended (no more lines), waiting up to `deadline`.
  bool output_ended(std::chrono::milliseconds deadline = std::chrono::seconds(30));

  void close_input();
  void close_output();
  // The exit code (or -signal), none when it has not ended before the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  std::string err() const;
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
  std::filesystem::path err_;
};

}  // namespace orvak::test
