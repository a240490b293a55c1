/*
 * Answers existence, metadata, whole-file and folder-listing requests, but only for paths below a
 * fixed set of roots. The constructor resolves the roots once; each operation then passes its
 * argument through allowed(), which resolves it the same way and compares it with them. The work
 * that follows uses the resolved path, while error texts quote the path as the caller gave it.
 * Failures come back as a Result with readable text.
 */
#include "shell_services/file_system.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace orvak::shell_services {
namespace fs = std::filesystem;

namespace {

// Resolved as far as the path exists; the rest is normalised lexically, so "a/../.." cannot
// climb out through a missing part.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return path.lexically_normal();
  return out;
}

// Compares whole components, not characters: with the root /srv/app, /srv/app/x matches, while
// /srv/apple fails at "apple" against "app". The root itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

}  // namespace

// Empty and relative roots are dropped; if none is left, allowed() refuses every path.
FileSystemService::FileSystemService(std::vector<fs::path> roots) {
  for (auto& root : roots)
    if (!root.empty() && root.is_absolute()) roots_.push_back(resolve(root));
}

Result<fs::path> FileSystemService::allowed(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return fail("the path must be absolute: " + path.string());
  fs::path resolved = resolve(path);
  for (const auto& root : roots_)
    if (inside(resolved, root)) return resolved;
  return fail("access to " + path.string() + " is not allowed: it is outside the application's folders");
}

Result<bool> FileSystemService::exists(const fs::path& path) const {
  auto p = allowed(path);
  if (!p) return fail(p.error());
  std::error_code ec;
  // A missing file is the answer false here, not an error; ec reports only a status that could not
  // be determined.
  bool there = fs::exists(*p, ec);
  if (ec) return fail(os_error(ec));
  return there;
}

Result<FileStat> FileSystemService::stat(const fs::path& path) const {
  auto p = allowed(path);
  if (!p) return fail(p.error());
  std::error_code ec;
  FileStat out;
  // Asks about the path as given, since *p has its links already followed and would hide that the
  // last part is one.
  out.is_symlink = fs::is_symlink(fs::symlink_status(path, ec));
  auto status = fs::status(*p, ec);
  if (ec) return fail("cannot read " + path.string() + ": " + os_error(ec));
  out.is_file = fs::is_regular_file(status);
  out.is_directory = fs::is_directory(status);
  // Looks at the owner's write bit alone: mode 0444 gives true, 0644 false, whoever runs the
  // process.
  out.readonly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
  if (out.is_file) out.size = fs::file_size(*p, ec);
  auto written = fs::last_write_time(*p, ec);
  if (!ec) {
    // The file clock may count from another epoch, so the time is converted to system time first;
    // modified_ms stays 0 if it cannot be read.
    auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    out.modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  }
  return out;
}

Result<std::string> FileSystemService::read_file(const fs::path& path) const {
  auto p = allowed(path);
  if (!p) return fail(p.error());
  std::error_code ec;
  if (!fs::is_regular_file(*p, ec)) return fail("cannot read " + path.string() + ": not a file");
  auto size = fs::file_size(*p, ec);
  if (ec) return fail("cannot read " + path.string() + ": " + os_error(ec));
  // Checked before any byte is read; a file of exactly 67108864 bytes still passes.
  if (size > kMaxReadBytes) return fail("cannot read " + path.string() + ": the file is larger than 64 MiB");
  std::ifstream in(*p, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Result<std::vector<DirEntry>> FileSystemService::read_dir(const fs::path& path) const {
  auto p = allowed(path);
  if (!p) return fail(p.error());
  std::error_code ec;
  fs::directory_iterator it(*p, ec);
  if (ec) return fail("cannot list " + path.string() + ": " + os_error(ec));
  std::vector<DirEntry> out;
  for (const auto& entry : it) {
    DirEntry e;
    e.name = entry.path().filename().string();
    e.is_symlink = entry.is_symlink(ec);
    // Follows links, so a link to a folder has both is_symlink and is_directory set.
    e.is_directory = entry.is_directory(ec);
    e.is_file = entry.is_regular_file(ec);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace orvak::shell_services
