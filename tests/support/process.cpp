/*
 * Starts programs for tests with posix_spawn and collects their output and exit status. The
 * ChildProcess constructor merges the environment and sends both output streams to files, which
 * out() and err() read back. wait() stores the status once the child is reaped, and signal() and
 * the destructor check it so that they do not signal a process number that may belong to another
 * process by then. Separate helpers find the checkout and build tree and set up the executable in
 * another folder.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace orvak::test {

std::filesystem::path orvak_executable() { return ORVAK_EXECUTABLE; }

namespace {
std::filesystem::path tree_dir(const char* variable, const char* what) {
  const char* value = std::getenv(variable);
  // An empty variable counts as unset; otherwise paths built on it would silently become relative
  // to the current directory.
  if (!value || !*value)
    throw std::runtime_error(std::string(variable) + " is not set: it names " + what +
                             ". ctest and scripts/test-alone set it; to run the program by hand, set it first (" +
                             variable + "=<path> ./<program>).");
  return value;
}
}  // namespace

std::filesystem::path source_dir() { return tree_dir("ORVAK_SOURCE_DIR", "the checkout"); }
std::filesystem::path binary_dir() { return tree_dir("ORVAK_BINARY_DIR", "the build tree (build-test)"); }

std::filesystem::path copy_orvak_program(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path exe = orvak_executable();
  fs::create_directories(dir);
  // A hard link is a copy as far as the program can tell (its own path is the new name), and
  // saves copying the sanitized libraries.
  auto copy = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    // Linking fails across file systems, for example, and then the bytes are copied. copy_file
    // throws when the target exists, so `dir` must not already hold these names.
    if (ec) fs::copy_file(from, to);
  };
  for (const auto& entry : fs::directory_iterator(exe.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("liborvak-") && name.ends_with(".so")) copy(entry.path(), dir / name);
  }
  copy(exe, dir / exe.filename());
  return dir / exe.filename();
}

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes A with "b=c". The
    // map leaves one entry per name, so an override replaces the inherited value instead of
    // standing beside it.
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) merged[k] = *v;
    else merged.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::filesystem::path& out_dir) {
  static int counter = 0;
  // The process number separates test programs that share an output folder; the counter separates
  // children of one program.
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
  out_ = out_dir / ("child-" + tag + ".out");
  err_ = out_dir / ("child-" + tag + ".err");

  std::vector<std::string> env_strings = child_environment(env);
  // The pointers lead into env_strings, which must stay unchanged until the spawn. The null
  // pointer at the end marks where the list stops; argv below follows the same rules.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its standard input gets end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so `program` must be a usable path. It returns the error
  // number itself, hence strerror(rc) below.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  // An empty status_ means the child has not been reaped, so its number still belongs to it.
  // Waiting after the kill leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    // Exit code 3 gives 3; death by SIGKILL gives -9.
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    // The clock is checked after the child, so even a zero deadline collects one that has already
    // ended.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
  // A reaped child cannot be waited for again, so the stored status answers later calls. A timeout
  // stores nothing, and the caller may wait again.
  if (!status_) status_ = wait_for_exit(pid_, deadline);
  return status_;
}

// `grace` applies to each of the two waits, so the default can take up to about 20 seconds.
void ChildProcess::terminate(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  if (!wait(grace)) {
    signal(SIGKILL);
    wait(grace);
  }
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string ChildProcess::out() const { return read_file(out_); }
std::string ChildProcess::err() const { return read_file(err_); }

std::string trimmed_output(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace orvak::test
