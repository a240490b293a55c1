/*
 * Spawns a program, blocks until it ends and turns the outcome into a Status: spawn errors, death
 * by signal and non-zero exit codes each get their own message.
 */
#include "clipboard/external_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace orvak::clipboard {

Status<> run_external_script(const std::string& path, const std::string& text) {
  auto failed = [&](int error) {
    return fail(fmt::format("Failed to execute external script '{}': {}", path, std::strerror(error)));
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The argument vector is handed over as it stands: no shell ever parses the text.
  std::string program = path;
  // argv takes non-const char pointers, so both strings are copied into writable buffers that live
  // past the spawn.
  std::string argument = text;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int spawn_error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, so errno is not consulted here.
  if (spawn_error != 0) return failed(spawn_error);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal arriving during the wait gives EINTR; the child is still running, so the wait is
    // repeated.
    if (errno != EINTR) return failed(errno);
  }
  if (WIFSIGNALED(status))
    return fail(fmt::format("Failed to execute external script '{}': terminated by signal {}", path, WTERMSIG(status)));
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) return fail(fmt::format("External script '{}' failed with exit code {}", path, code));
  return done;
}

}  // namespace orvak::clipboard
