/*
 * Finds files that are already in the local Hugging Face cache. The environment and the
 * portable-mode state give a context, the context gives the roots in order of preference, and a
 * lookup in each root goes from the revision's ref to a commit and on to that commit's snapshot
 * folder. Names from the caller and from ref files are checked before a path is built from them.
 */
#include "managers/model/hf_cache.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "portable/portable.h"
#include "utils/regular_file.h"
#include "utils/safe_path.h"

namespace orvak::managers::model {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value is treated as unset: it would otherwise put the cache in the working folder.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// HOME wins; the account database is asked only when HOME is unset or empty.
std::optional<fs::path> profile_dir() {
  if (auto home = env("HOME")) return fs::path(*home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> root_from(const std::optional<std::string>& hf_home, const std::optional<fs::path>& profile) {
  if (hf_home) return fs::path(*hf_home) / "hub";
  if (profile) return *profile / ".cache" / "huggingface" / "hub";
  return std::nullopt;
}
}  // namespace

HfCacheContext current_hf_cache_context() {
  HfCacheContext ctx;
  ctx.hf_home = env("HF_HOME");
  ctx.profile_dir = profile_dir();
  ctx.portable = portable::portable_data_dir().has_value();
  ctx.original_hf_home = portable::original_hf_home();
  return ctx;
}

std::vector<fs::path> hf_cache_roots_for(const HfCacheContext& ctx) {
  std::vector<fs::path> roots;
  auto primary = root_from(ctx.hf_home, ctx.profile_dir);
  if (primary) roots.push_back(*primary);
  // Portable mode adds the user's ordinary cache as a second choice. With HF_HOME now /p/hf and
  // none before, the roots are /p/hf/hub and then .cache/huggingface/hub in the home folder; equal
  // roots are listed once.
  if (ctx.portable) {
    auto user = root_from(ctx.original_hf_home, ctx.profile_dir);
    if (user && (!primary || *user != *primary)) roots.push_back(*user);
  }
  return roots;
}

std::vector<fs::path> hf_cache_roots() { return hf_cache_roots_for(current_hf_cache_context()); }

std::string hf_repo_folder_name(std::string_view repo_id) {
  std::string out = "models--";
  for (char c : repo_id) {
    if (c == '/') out += "--";
    else out += c;
  }
  return out;
}

namespace {

// "--" is refused because the folder name writes "/" that way: "a--b" and "a/b" would both become
// models--a--b.
bool safe_repo_id(std::string_view repo_id) {
  // "owner/name" or a bare "name"; never a path that climbs out of the root.
  return utils::is_safe_relative_path(repo_id) && repo_id.find("--") == std::string_view::npos &&
         std::count(repo_id.begin(), repo_id.end(), '/') <= 1;
}

std::optional<fs::path> resolve_once(std::string_view repo_id, std::string_view revision, std::string_view file) {
  for (const auto& root : hf_cache_roots()) {
    fs::path repo = root / hf_repo_folder_name(repo_id);
    auto ref = read_hf_ref(repo / "refs" / std::string(revision));
    // A root without this ref is passed over, so a later root can still supply the file.
    if (!ref) continue;
    const std::string& commit = *ref;
    // The ref's content is used exactly as stored, but it must stay one folder name.
    if (!utils::is_safe_path_component(commit)) continue;
    fs::path candidate = repo / "snapshots" / commit / std::string(file);
    std::error_code ec;
    // Links are followed, so a snapshot entry whose blob is gone counts as absent.
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_hf_ref(const fs::path& ref_file) {
  auto read = utils::read_regular_file(ref_file, kMaxRefFileBytes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<fs::path> resolve_hf_cache_file(std::string_view repo_id, std::string_view revision,
                                              std::string_view file_path) {
  if (!safe_repo_id(repo_id) || !utils::is_safe_relative_path(file_path)) return std::nullopt;
  // An unsafe revision skips only its own lookup; "main" is still tried. Every root is searched
  // for the requested revision before any is searched for "main".
  if (utils::is_safe_relative_path(revision)) {
    if (auto p = resolve_once(repo_id, revision, file_path)) return p;
  }
  if (revision == "main") return std::nullopt;
  return resolve_once(repo_id, "main", file_path);
}

}  // namespace orvak::managers::model
