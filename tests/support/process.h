#pragma once
// Starting a program for a test with its own environment and arguments, its standard output
// and error captured in files, and waiting for it with a bounded deadline.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvak::test {

class ChildProcess {
public:
  // `env` entries replace or add variables of this process's environment; an empty value
  // given as std::nullopt removes the variable.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& out_dir);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or nullopt when the child did not end before the deadline (or was killed
  // by a signal: then -signal).
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  void signal(int sig);
  // SIGTERM, and SIGKILL when the child has not ended within `grace`; waits for the end.
  void terminate(std::chrono::milliseconds grace = std::chrono::seconds(10));
  std::string out() const;
  std::string err() const;

private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

// This process's environment with `env` applied (std::nullopt removes a variable), as the
// "NAME=value" texts a child process is started with.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& env);

// Waits for the child to end: its exit code (or -signal), none when it has not ended before the
// deadline.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds deadline);

// The built orvak executable of this build tree.
std::filesystem::path orvak_executable();

// The checkout and the build tree, as ctest and scripts/test-alone give them
// (ORVAK_SOURCE_DIR, ORVAK_BINARY_DIR). A program started by hand without them fails the case
// with a std::runtime_error that names the variable and says how to set it.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// Copies the program as a user copies its folder (the executable and its mode libraries, no
// resources) into `dir`; the copied executable's path.
std::filesystem::path copy_orvak_program(const std::filesystem::path& dir);

// A program's answer without the newlines and spaces it ends with (a module index from pactl).
std::string trimmed_output(std::string s);

}  // namespace orvak::test
