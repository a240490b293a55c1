/*
 * Starts a helper program to open a link or a folder. Both entry points check their target first
 * and then share spawn_open, which reports only whether the program started, not whether it opened
 * anything.
 */
#include "shell_services/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "utils/private_files.h"
#include "utils/text.h"

extern char** environ;

namespace orvak::shell_services {
namespace {

Status<> spawn_open(const std::string& program, const std::string& target) {
  // The opened program works for the user, with the user's own umask rather than ours.
  std::vector<std::string> args = utils::with_inherited_umask({program, "open", target});
  // These pointers refer into the strings of args, which must stay alive and unchanged until the
  // spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so rc is used rather than errno.
  if (rc != 0) return fail("cannot start " + program + ": " + std::strerror(rc));
  // Reap it in the background; its exit does not concern the caller.
  std::thread([pid] {
    // Without this wait each finished child would stay a zombie while the application runs.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return done;
}

}  // namespace

bool url_scheme_allowed(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = utils::ascii_lower(std::string_view(url).substr(0, colon));
  if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3;
  return (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
}

Status<> Opener::open_url(const std::string& url) const {
  if (!url_scheme_allowed(url)) return fail("only http, https, mailto and tel links can be opened");
  return spawn_open(program_, url);
}

Status<> Opener::open_folder(const std::string& path) const {
  std::error_code ec;
  std::filesystem::path p(path);
  if (!p.is_absolute() || !std::filesystem::is_directory(p, ec)) return fail("not an existing folder: " + path);
  return spawn_open(program_, std::filesystem::canonical(p, ec).string());
}

}  // namespace orvak::shell_services
