/*
 * Names the running executable in two ways: as the /proc link itself, and as the path read from
 * that link, less the kernel's marker for a replaced file.
 */
#include "utils/own_program.h"

#include <sys/stat.h>

#include <system_error>

namespace orvak::utils {

namespace {

constexpr const char* kSelf = "/proc/self/exe";
constexpr std::string_view kDeleted = " (deleted)";

// Compares device and inode after following links; a path that stat cannot reach matches nothing,
// so a vanished name counts as different.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::filesystem::path running_program_file() { return kSelf; }

Result<std::filesystem::path> installed_program_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink(kSelf, ec);
  if (ec) return fail(ec.message());
  const std::string text = exe.string();
  // A program whose file name really ends in the marker still names itself.
  if (text.ends_with(kDeleted) && !same_file(exe, kSelf)) return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
  return exe;
}

}  // namespace orvak::utils
