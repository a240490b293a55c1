#pragma once
// The application's files are the user's alone: dictations, notes, recordings and keys live in
// them. New files and folders of the process get no group or other bits (through the umask),
// and what an earlier version left open is closed at start-up.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvak::utils {

// Adds group and other to the process umask (once; later calls change nothing) and remembers
// the umask the process started with.
void keep_new_files_private();
// The umask the process had before keep_new_files_private, for programs it starts on the
// user's behalf (a file manager, a browser), which must not inherit the stricter one.
mode_t inherited_umask();
// The argument vector that runs `argv` with the inherited umask: through /bin/sh when the
// umask was made stricter, else `argv` itself. Nothing of the arguments is parsed by the shell.
std::vector<std::string> with_inherited_umask(std::vector<std::string> argv);

// `mode` less what the process umask takes away: for files shared with other programs (the
// model cache), which keep their usual mode outside our own folders.
unsigned following_umask(unsigned mode);

// Takes group and other bits away from `root` and everything below it that this user owns:
// regular files and folders only; links are not followed, and what cannot be changed is left
// as it is. The number of entries changed.
std::size_t make_tree_private(const std::filesystem::path& root);

}  // namespace orvak::utils
