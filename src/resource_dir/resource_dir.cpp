/*
 * Locates resource files from the path of the running executable. The process-wide functions read
 * that path and hand it to variants that take it as a parameter, which try the candidate roots in
 * order. Nothing is cached, so each call looks at the disk again.
 */
#include "resource_dir/resource_dir.h"

#include <string>

#include "utils/safe_path.h"

namespace orvak::resource_dir {
namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  // An error, such as a folder that may not be entered, reads as "no" and the search goes on.
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> this_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

std::vector<fs::path> candidate_roots(const fs::path& exe) {
  std::vector<fs::path> roots;
  const fs::path dir = exe.parent_path();
  roots.push_back(dir);
  // /opt/bin/orvak gives /opt/bin, then /opt/share/orvak; neither is checked here.
  roots.push_back((dir.parent_path() / std::string(kInstalledRoot)).lexically_normal());
  return roots;
}

std::optional<fs::path> find_resource_root(const fs::path& exe) {
  for (const auto& root : candidate_roots(exe))
    if (is_dir(root / "resources")) return root;
  return std::nullopt;
}

std::optional<fs::path> resolve_resource_for(const fs::path& exe, std::string_view relative) {
  // Names come from our own tables, but one that could reach outside the folder is refused
  // all the same: a resource lookup never opens a file elsewhere.
  if (!utils::is_safe_relative_path(relative)) return std::nullopt;
  const fs::path rel{std::string(relative)};
  // Each file is looked up by itself, so one missing from the first root can still come from the
  // second.
  for (const auto& root : candidate_roots(exe))
    if (is_file(root / rel)) return root / rel;
  auto root = find_resource_root(exe);
  if (!root) return std::nullopt;
  return *root / rel;
}

std::optional<fs::path> resource_root() {
  auto exe = this_executable();
  if (!exe) return std::nullopt;
  return find_resource_root(*exe);
}

std::optional<fs::path> resolve_resource(std::string_view relative) {
  auto exe = this_executable();
  if (!exe) return std::nullopt;
  return resolve_resource_for(*exe, relative);
}

}  // namespace orvak::resource_dir
