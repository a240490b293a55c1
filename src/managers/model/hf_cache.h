#pragma once
// The shared Hugging Face cache, read in the hub client's own layout and never written:
// hub/models--{owner}--{name}/{refs/<revision>, snapshots/<commit>/<file>, blobs/}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvak::managers::model {

// What decides the cache roots. Filled from the environment and the portable-mode cell by
// `current_hf_cache_context`; tests build their own.
struct HfCacheContext {
  std::optional<std::string> hf_home;                     // HF_HOME now
  std::optional<std::filesystem::path> profile_dir;       // the user's home folder
  bool portable = false;                                  // portable mode is on
  std::optional<std::string> original_hf_home;            // HF_HOME before portable mode set it
};

HfCacheContext current_hf_cache_context();

std::vector<std::filesystem::path> hf_cache_roots_for(const HfCacheContext& ctx);
// Computed afresh on every call (one or two folders).
std::vector<std::filesystem::path> hf_cache_roots();

// "models--" followed by the repository id with every "/" as "--".
std::string hf_repo_folder_name(std::string_view repo_id);

// The most of a ref file that is read: a ref holds one 40-character commit id, perhaps with a
// line break; anything longer is not a ref.
inline constexpr std::uint64_t kMaxRefFileBytes = 256;

// The bytes of a ref file as stored; none when it is missing, not a regular file or longer
// than kMaxRefFileBytes (such a file is skipped, never read whole).
std::optional<std::string> read_hf_ref(const std::filesystem::path& ref_file);

// The path of one file of a repository at a revision in the first root that has it; a
// revision other than "main" falls back to "main". Names that would leave the cache give
// nothing.
std::optional<std::filesystem::path> resolve_hf_cache_file(std::string_view repo_id, std::string_view revision,
                                                           std::string_view file_path);

}  // namespace orvak::managers::model
