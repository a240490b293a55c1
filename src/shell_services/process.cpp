#include "shell_services/process.h"

#include <spawn.h>
#include <sys/stat.h>

#include <cstring>

#include "utils/private_files.h"

extern char** environ;

namespace orvak::shell_services {

Result<int> relaunch(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> owned = args.empty() ? std::vector<std::string>{exe.filename().string()} : args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new instance outlives this one and its terminal's job control.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The new instance starts from the user's umask, as a start from the desktop would: it makes
  // its own folders private again itself. Set only around the spawn, as the run ends.
  const mode_t ours = ::umask(utils::inherited_umask());
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  ::umask(ours);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot start " + exe.string() + ": " + std::strerror(rc));
  return static_cast<int>(pid);
}

}  // namespace orvak::shell_services
