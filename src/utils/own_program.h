#pragma once
// This program's own file. A package upgrade renames a new file over the installed one while
// we run: the link /proc/self/exe then reads "<path> (deleted)", a name that no longer exists.
// Starting a copy of ourselves goes through the link itself, which reaches the running file for
// as long as we run; a path written down for others to start us later is the installed one.

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace orvak::utils {

// The file of the running program, reachable even after the installed file was replaced.
std::filesystem::path running_program_file();

// Where the program is installed: the path it was started from, without the " (deleted)" the
// system adds once that name points at a newer file (or at nothing).
Result<std::filesystem::path> installed_program_path();

}  // namespace orvak::utils
